// One connection's receive, in-process with a shortened idle limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/intake.h"
#include "agent/intake_room.h"
#include "agent/intake_workers.h"
#include "agent/notices.h"
#include "agent_harness.h"
#include "platform/tcp_socket.h"
#include "support/polling.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;

TEST(ReceiveJob, IdleSenderTimesOutAndLeavesNothing) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  ASSERT_TRUE(send_all(sv[1], "%PDF-1.4\n"));
  agent::IntakeLimits limits;
  limits.receive_idle = 300ms;
  agent::StopFlags flags;
  auto started = std::chrono::steady_clock::now();
  agent::ReceivedJob job = agent::receive_job(sv[0], "pdf", limits, flags);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_EQ(job.message, "傳輸中斷：連線逾時 (os error 110)");
  EXPECT_TRUE(files_in(env.data() / "work").empty());
  EXPECT_TRUE(files_in(env.data() / "inbox").empty());
}

TEST(ReceiveJob, QuickJobsGoStraightToTheirClaimedName) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  std::string bytes = fake_pdf("quick");
  ASSERT_TRUE(send_all(sv[1], bytes));
  shutdown(sv[1], SHUT_WR);
  agent::StopFlags flags;
  agent::ReceivedJob job = agent::receive_job(sv[0], "quick", agent::IntakeLimits{}, flags);
  ASSERT_EQ(job.kind, agent::ReceivedJob::Kind::kStored);
  EXPECT_EQ(job.path.parent_path(), env.data() / "inbox");
  EXPECT_EQ(job.path.extension(), ".quick");
  EXPECT_EQ(testsupport::read_file(job.path), bytes);
  EXPECT_TRUE(files_in(env.data() / "inbox", ".pdf").empty());  // the window never sees it
}

TEST(ReceiveJob, StoppingAgentAbortsAReceive) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  ASSERT_TRUE(send_all(sv[1], "%PDF-1.4\n"));
  agent::StopFlags flags;
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    flags.abort = true;
  });
  agent::ReceivedJob job = agent::receive_job(sv[0], "pdf", agent::IntakeLimits{}, flags);
  aborter.join();
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_TRUE(files_in(env.data() / "work").empty());
}

// A job the disk has no room for, over TCP as CUPS sends it: CUPS counts a
// job done once it is in the socket, so nothing taken in may be dropped.
// What does not fit waits in memory, within the bound for all jobs (past
// it the sender is not read, and waits); once the disk has room again the
// job arrives whole. The user is told that printing waits, naming the folder.
TEST(ReceiveJob, FullDiskKeepsTheJobUntilThereIsRoom) {
  struct Row {
    const char* name;
    size_t padding;          // the job's size, about
    bool filled_first;       // the disk has no room left before the job comes
    uint64_t memory;         // the bound on waiting bytes
    bool sender_must_block;  // the job is far larger than that bound and the sockets' buffers
  };
  const Row rows[] = {
      {"a job larger than the room", 2 << 20, false, agent::RoomLimits{}.memory, false},
      {"a small job, on a disk already full", 20 << 10, true, agent::RoomLimits{}.memory, false},
      {"a job far larger than the memory for waiting bytes", 24 << 20, false, 256 << 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedEnv env;
    agent::take_agent_notices();
    // The whole data folder: a job moves from work to inbox by a rename.
    testsupport::SmallDisk disk(env.data(), 256);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    const fs::path work = env.data() / "work";
    fs::create_directories(work);
    if (row.filled_first) testsupport::fill_up(work / "filler");
    agent::RoomLimits limits;
    limits.memory = row.memory;
    limits.check = 100ms;
    agent::IntakeRoom room(work, limits);
    const util::UniqueFd listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::bound_port(listener.get());
    const std::string bytes = fake_pdf("big", row.padding);
    std::atomic<bool> all_sent{false};
    std::thread sender([&] {
      util::UniqueFd fd(connect_to(port));
      if (!fd || !send_all(fd.get(), bytes)) return;
      all_sent = true;
      shutdown(fd.get(), SHUT_WR);
      wait_for_close(fd.get());
    });
    util::UniqueFd conn = platform::accept_within(listener.get(), 5000ms);
    ASSERT_TRUE(conn);
    agent::StopFlags flags;
    agent::ConnectionWatch watch;
    agent::ReceivedJob job;
    std::thread receiver([&] {
      job = agent::receive_job(conn.get(), "pdf", agent::IntakeLimits{}, flags, &watch, {}, &room);
    });
    // Out of room: the job waits, the sender held back or done.
    EXPECT_TRUE(wait_until([&] {
      return room.memory_peak() > 0 &&
             (row.sender_must_block ? watch.waiting_for_room.load() : all_sent.load());
    }));
    EXPECT_EQ(all_sent.load(), !row.sender_must_block);
    EXPECT_FALSE(room.open_for_jobs());
    ASSERT_TRUE(disk.resize(64 << 10));
    receiver.join();
    conn.reset();
    sender.join();
    ASSERT_EQ(job.kind, agent::ReceivedJob::Kind::kStored) << job.message;
    EXPECT_EQ(testsupport::read_file(job.path), bytes);
    EXPECT_LE(room.memory_peak(), row.memory + (64 << 10));
    EXPECT_TRUE(room.open_for_jobs());
    const std::vector<agent::AgentNotice> notices = agent::take_agent_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "收件暫停");
    EXPECT_EQ(notices[0].body, "磁碟空間不足，列印工作等待中：" + work.string());
    if (row.filled_first) fs::remove(work / "filler");
    EXPECT_TRUE(files_in(work).empty());
    // Said once per change (the first may find no room in the log either).
    EXPECT_LE(count_of(log_text(env), "暫停收件"), 1u);
    EXPECT_EQ(count_of(log_text(env), "恢復收件"), 1u);
  }
}

// The agent ends while a whole job still waits for room: nothing can keep
// it, so it fails as a full disk, the log says how much was lost, and its
// memory is given back.
TEST(ReceiveJob, AgentEndingWhileAJobWaitsForRoomSaysWhatWasLost) {
  testsupport::IsolatedEnv env;
  const fs::path work = env.data() / "work";
  testsupport::SmallDisk disk(work, 256);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  testsupport::fill_up(work / "filler");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  const std::string bytes = fake_pdf("lost", 20 << 10);
  ASSERT_TRUE(send_all(sv[1], bytes));
  shutdown(sv[1], SHUT_WR);
  agent::RoomLimits limits;
  limits.check = 50ms;
  agent::IntakeRoom room(work, limits);
  agent::StopFlags flags;
  agent::ConnectionWatch watch;
  std::thread aborter([&] {
    wait_until([&] { return watch.waiting_for_room.load(); });
    flags.abort = true;
  });
  const agent::ReceivedJob job =
      agent::receive_job(sv[0], "pdf", agent::IntakeLimits{}, flags, &watch, {}, &room);
  aborter.join();
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_TRUE(job.disk_full);
  EXPECT_EQ(job.message, "磁碟空間不足，無法寫入：" + work.string());
  EXPECT_NE(log_text(env).find("還有 " + std::to_string(bytes.size()) + " 位元組等不到磁碟空間"),
            std::string::npos)
      << log_text(env);
  EXPECT_EQ(files_in(work), std::vector<fs::path>{work / "filler"});
  EXPECT_TRUE(room.memory_for(limits.memory));
}

}  // namespace
