// The loopback intake against a running `quorvel-pdf --agent`: a raw-TCP
// fault table, many senders at once, a port already taken, the peer check and
// the listening addresses.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/intake_ports.h"
#include "agent/print_peers.h"
#include "agent_harness.h"
#include "config/printer_ports.h"
#include "platform/peer_uid.h"
#include "platform/tcp_socket.h"
#include "support/polling.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;

using IntakeTest = AgentTest;

TEST_F(IntakeTest, FaultTable) {
  start_agent();
  const std::string good = fake_pdf("good");
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    bool stored;
    const char* notice;  // logged notice body, or nullptr for none
  };
  const Row rows[] = {
      {"whole PDF", {fake_pdf("one")}, true, nullptr},
      {"whole PDF in many pieces",
       {"%P", "DF", "-1.4\n", std::string(200000, 'a'), "\n%%EOF"},
       true,
       nullptr},
      {"head split across pieces", {"%PD", "F-1.7\n%%EOF"}, true, nullptr},
      {"1,019 bytes after %%EOF", {good + std::string(1019 - 1, 'z')}, true, nullptr},
      {"not a PDF", {"%!PS-Adobe-3.0\nshowpage\n%%EOF\n"}, false, "收到的不是 PDF，已忽略"},
      {"bad head split across pieces", {"%PD", "X-1.7\n%%EOF"}, false, "收到的不是 PDF，已忽略"},
      {"only %PD", {"%PD"}, false, "文件沒有收完整（列印可能被取消）"},
      {"truncated, no %%EOF",
       {"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"},
       false,
       "文件沒有收完整（列印可能被取消）"},
      {"1,020 bytes after %%EOF",
       {good + std::string(1020 - 1, 'z')},
       false,
       "文件沒有收完整（列印可能被取消）"},
      // After the last %%EOF: padding or a stray line is harmless, the start
      // of another update that never ends is a cut stream.
      {"padding after %%EOF", {good + std::string(300, '\0')}, true, nullptr},
      {"stray text after %%EOF", {good + "% written by some tool\n"}, true, nullptr},
      {"cut inside an appended object",
       {good + "5 0 obj\n<</Title(new)>>\nendob"},
       false,
       "文件沒有收完整（列印可能被取消）"},
      {"cut inside an appended xref",
       {good + "\r\nxref\n0 1\n0000000000 65535 f \n"},
       false,
       "文件沒有收完整（列印可能被取消）"},
      {"cut before the appended %%EOF",
       {good + "trailer\n<</Size 6>>\nstartxref\n9\n%%EO"},
       false,
       "文件沒有收完整（列印可能被取消）"},
  };
  size_t stored = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string before = log_text(env_);
    SendOutcome sent = send_job(base_, row.pieces, 30ms);
    EXPECT_TRUE(sent.all_sent);
    EXPECT_TRUE(sent.closed_by_agent);
    std::string expected;
    for (const auto& p : row.pieces) expected += p;
    if (row.stored) {
      ++stored;
      ASSERT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == stored; }));
      // Names sort by time, so the newest is last.
      fs::path arrived = files_in(inbox(), ".pdf").back();
      EXPECT_EQ(testsupport::read_file(arrived), expected);
      EXPECT_TRUE(wait_until(
          [&] { return log_text(env_).find("收到 " + arrived.string()) != std::string::npos; }));
    } else {
      // The failure is logged last (after where a cut job was kept).
      ASSERT_TRUE(wait_until([&] {
        return log_text(env_).find(std::string("收件失敗 ") + row.notice, before.size()) !=
               std::string::npos;
      }));
      std::string added = log_text(env_).substr(before.size());
      EXPECT_NE(added.find(std::string("收件失敗 ") + row.notice), std::string::npos) << added;
      EXPECT_EQ(files_in(inbox(), ".pdf").size(), stored);
      if (std::string(row.notice) == "文件沒有收完整（列印可能被取消）") {
        // The sender took it as printed: the bytes stay in work for the
        // week's clean-up, under a name no start-up clean-up takes.
        auto kept = files_in(work());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].filename().string().rfind("incomplete-", 0), 0u) << kept[0];
        EXPECT_EQ(testsupport::read_file(kept[0]), expected);
        EXPECT_NE(log_text(env_).find(kept[0].string()), std::string::npos);
        fs::remove(kept[0]);
      }
    }
    EXPECT_TRUE(files_in(work()).empty());
  }

  // An empty connection leaves nothing: no file, no log line.
  std::string before = log_text(env_);
  SendOutcome empty = send_job(base_, std::vector<std::string>{});
  EXPECT_TRUE(empty.closed_by_agent);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log_text(env_), before);
  EXPECT_TRUE(files_in(work()).empty());
  EXPECT_EQ(files_in(inbox()).size(), stored);
}

TEST_F(IntakeTest, RefusedStreamIsReadToItsEnd) {
  start_agent();
  // A large refused job: had the agent closed early, the sender would fail
  // with a broken pipe (and CUPS would retry the job for ever).
  std::string junk = "%!PS" + std::string(4 << 20, 'j');
  SendOutcome sent = send_job(base_, junk);
  EXPECT_TRUE(sent.all_sent);
  EXPECT_TRUE(sent.closed_by_agent);
  ASSERT_TRUE(
      wait_until([&] { return log_text(env_).find("收到的不是 PDF") != std::string::npos; }));
}

// Jobs against the running agent while its disk has no room for one: the
// ports stay closed, so a sender (CUPS) is refused before it sends a byte
// and keeps its job; the user is told once that printing waits, and the
// log says so once. With room again the ports open and a job arrives.
TEST_F(IntakeTest, FullDiskClosesThePortsUntilThereIsRoom) {
  // The whole data folder: a job moves from work to inbox by a rename.
  testsupport::SmallDisk disk(env_.data(), 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  agent_ = std::make_unique<RunningAgent>(base_);
  ASSERT_TRUE(agent_->started());
  ASSERT_TRUE(wait_until([&] { return log_text(env_).find("暫停收件") != std::string::npos; }));
  for (uint16_t port : {base_, static_cast<uint16_t>(base_ + 1)}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(listening_on(port));
    EXPECT_LT(connect_to(port), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
  }
  ASSERT_TRUE(disk.resize(64 << 10));
  ASSERT_TRUE(wait_until([&] { return listening_on(base_) && listening_on(base_ + 1); }));
  const std::string bytes = fake_pdf("after", 1 << 20);
  const SendOutcome sent = send_job(base_, bytes);
  EXPECT_TRUE(sent.all_sent);
  EXPECT_TRUE(sent.closed_by_agent);
  ASSERT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == 1; }));
  EXPECT_EQ(testsupport::read_file(files_in(inbox(), ".pdf")[0]), bytes);
  const std::string log = log_text(env_);
  EXPECT_EQ(count_of(log, "收件暫停 磁碟空間不足，列印工作等待中：" + env_.data().string()), 1u)
      << log;
  EXPECT_EQ(count_of(log, "暫停收件"), 1u) << log;
  EXPECT_EQ(count_of(log, "恢復收件"), 1u) << log;
  EXPECT_EQ(log.find("收件失敗"), std::string::npos) << log;
}

TEST_F(IntakeTest, PeerResetMidStream) {
  start_agent();
  int fd = connect_to(base_);
  ASSERT_GE(fd, 0);
  util::UniqueFd owner(fd);
  ASSERT_TRUE(send_all(fd, "%PDF-1.4\n" + std::string(1000, 'p')));
  // The agent has taken the connection once its part file is there.
  ASSERT_TRUE(wait_until([&] { return !files_in(work()).empty(); }));
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  owner.reset();  // RST
  ASSERT_TRUE(
      wait_until([&] { return log_text(env_).find("收件失敗 傳輸中斷：") != std::string::npos; }));
  EXPECT_NE(log_text(env_).find("(os error 104)"), std::string::npos);
  EXPECT_TRUE(files_in(work()).empty());
  EXPECT_TRUE(files_in(inbox()).empty());
}

TEST_F(IntakeTest, FiftySendersAtOnce) {
  start_agent();
  constexpr int kSenders = 50;
  std::vector<std::thread> senders;
  std::vector<SendOutcome> outcomes(kSenders);
  std::set<std::string> sent;
  for (int i = 0; i < kSenders; ++i)
    sent.insert(fake_pdf("job " + std::to_string(i), 1000 + i * 997));
  std::vector<std::string> jobs(sent.begin(), sent.end());
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&, i] { outcomes[i] = send_job(base_, jobs[i]); });
  for (auto& t : senders) t.join();
  for (const auto& o : outcomes) EXPECT_TRUE(o.closed_by_agent);
  ASSERT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == kSenders; }))
      << log_text(env_);
  std::set<std::string> arrived;
  for (const auto& f : files_in(inbox(), ".pdf")) arrived.insert(testsupport::read_file(f));
  EXPECT_EQ(arrived, sent);  // none lost, none mixed
}

TEST_F(IntakeTest, PortAlreadyTakenIsNoticedOnceAndRetried) {
  int blocker = occupy_port(base_);
  ASSERT_GE(blocker, 0);
  util::UniqueFd blocker_owner(blocker);

  agent_ = std::make_unique<RunningAgent>(base_);
  ASSERT_TRUE(wait_until([&] { return listening_on(base_ + 1); }));
  ASSERT_TRUE(wait_until([&] { return log_text(env_).find("收件埠被佔用") != std::string::npos; }));

  blocker_owner.reset();
  auto freed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return listening_on(base_); }, 5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - freed, 4s);
  // Listening now took at least one retry; the notice still came once
  // (Listener.SessionGateReleasesAndRetakesThePort counts several retries).
  std::string log = log_text(env_);
  EXPECT_EQ(count_of(log, "收件埠被佔用"), 1u) << log;
  EXPECT_NE(log.find(std::to_string(base_) + "："), std::string::npos);
  EXPECT_NE(log.find("，會持續重試"), std::string::npos);
  EXPECT_TRUE(send_job(base_, fake_pdf("after")).closed_by_agent);
  EXPECT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == 1; }));
}

// Every socket the agent listens on is bound to 127.0.0.1 only.
TEST_F(IntakeTest, ListensOnLoopbackOnly) {
  start_agent();
  std::set<std::string> inodes;
  fs::path fds = fs::path("/proc") / std::to_string(agent_->pid()) / "fd";
  for (const auto& e : fs::directory_iterator(fds)) {
    std::error_code ec;
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  ASSERT_FALSE(inodes.empty());
  int listeners = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::vector<std::string> w;
      std::string word;
      while (f >> word) w.push_back(word);
      if (w.size() < 10 || !inodes.count(w[9])) continue;
      SCOPED_TRACE(line);
      EXPECT_STREQ(table, "/proc/net/tcp");
      EXPECT_EQ(w[1].substr(0, 8), "0100007F");
      if (w[3] == "0A") ++listeners;
    }
  }
  EXPECT_EQ(listeners, 2);
}

// The peer's user decides, before anything is read: another user's
// connection is closed at once and nothing lands; the CUPS backend's user
// "lp" gets in.
TEST_F(IntakeTest, PeerUserTable) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::optional<uid_t> lp = agent::cups_backend_uid();
  start_agent();
  struct Row {
    const char* name;
    uid_t uid;
    bool stored;
  };
  std::vector<Row> rows = {{"nobody", 65534, false}};
  if (lp) rows.push_back({"lp", *lp, true});
  size_t stored = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string job = fake_pdf(row.name);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(row.uid) != 0 || setuid(row.uid) != 0) _exit(3);
      SendOutcome o = send_job(base_, job);
      _exit(o.all_sent && o.closed_by_agent ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (row.stored) EXPECT_EQ(WEXITSTATUS(status), 0);
    if (row.stored) {
      ++stored;
      EXPECT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == stored; }));
    } else {
      ASSERT_TRUE(
          wait_until([&] { return log_text(env_).find("拒絕其他使用者") != std::string::npos; }));
      EXPECT_EQ(log_text(env_).find("收件失敗"), std::string::npos);  // no notice for it
    }
    EXPECT_EQ(files_in(inbox(), ".pdf").size(), stored);
    EXPECT_TRUE(files_in(work()).empty());
  }
  // The user's own job still arrives.
  EXPECT_TRUE(send_job(base_, fake_pdf("mine")).closed_by_agent);
  EXPECT_TRUE(wait_until([&] { return files_in(inbox(), ".pdf").size() == stored + 1; }));
}

// The owner of a live loopback peer, as the kernel reports it: ours for our
// own connection, the other user's for theirs (root only: it acts as them).
TEST(PeerUid, LiveConnections) {
  util::UniqueFd listener(platform::listen_loopback(0));
  ASSERT_TRUE(listener);
  const uint16_t port = platform::bound_port(listener.get());
  ASSERT_NE(port, 0);
  std::vector<uid_t> users = {getuid()};
  if (getuid() == 0) users.push_back(65534);
  for (uid_t uid : users) {
    SCOPED_TRACE(uid);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    util::UniqueFd ready(ends[0]), release(ends[1]);
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
      util::UniqueFd c(connect_to(port));
      char b = 0;
      // Stays connected until the parent has looked.
      release.reset();
      if (read(ready.get(), &b, 1) < 0) _exit(4);
      _exit(c ? 0 : 5);
    }
    util::UniqueFd conn(platform::accept_within(listener.get(), 10000ms));
    ASSERT_TRUE(conn);
    EXPECT_EQ(platform::tcp_peer_uid(conn.get()).uid, uid);
    release.reset();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// With every descriptor taken the owner cannot be asked for: the check says
// so, and the peer is neither allowed nor taken for a stranger.
TEST(PeerUid, WithoutADescriptorTheOwnerIsUncheckedNotAStranger) {
  util::UniqueFd listener(platform::listen_loopback(0));
  ASSERT_TRUE(listener);
  util::UniqueFd client(connect_to(platform::bound_port(listener.get())));
  ASSERT_TRUE(client);
  util::UniqueFd conn(platform::accept_within(listener.get(), 10000ms));
  ASSERT_TRUE(conn);

  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  rlimit tight = old_limit;
  tight.rlim_cur = static_cast<rlim_t>(conn.get()) + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<util::UniqueFd> filler;
  for (int fd; (fd = dup(conn.get())) >= 0;) filler.emplace_back(fd);
  const platform::PeerOwner starved = platform::tcp_peer_uid(conn.get());
  filler.clear();
  setrlimit(RLIMIT_NOFILE, &old_limit);

  EXPECT_EQ(starved.uid, std::nullopt);
  EXPECT_EQ(starved.lookup_error, EMFILE);
  EXPECT_EQ(agent::judge_peer(starved, getuid(), std::nullopt), agent::PeerVerdict::kUnchecked);
  const platform::PeerOwner owner = platform::tcp_peer_uid(conn.get());
  EXPECT_EQ(owner.uid, getuid());
  EXPECT_EQ(agent::judge_peer(owner, getuid(), std::nullopt), agent::PeerVerdict::kAllowed);
  EXPECT_EQ(agent::judge_peer({1234567, 0}, getuid(), std::nullopt), agent::PeerVerdict::kRefused);
}

TEST(PeerUid, TableLookup) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:4AD9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "111 1\n"
      "   1: 0100007F:C350 0100007F:4AD9 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "222 1\n"
      "   2: 0100007F:C351 0100007F:4AD9 01 00000000:00000000 00:00000000 00000000     7        0 "
      "333 1\n"
      "   3: 0100007F:C352 0100007F:4AD9 06 00000000:00000000 03:00000000 00000000     0        0 "
      "0 3\n"
      "   4: 0100007F:C353 0100007F:4AD9 04 00000000:00000000 00:00000000 00000000  1000        0 "
      "0 3\n";
  struct Row {
    const char* name;
    const char* local;
    std::optional<uid_t> uid;
  };
  const Row rows[] = {
      {"a live peer", "0100007F:C350", 1000},
      {"the CUPS backend", "0100007F:C351", 7},
      {"closed: uid 0 of a socket without owner tells nothing", "0100007F:C352", std::nullopt},
      {"closed, owner still known", "0100007F:C353", 1000},
      {"absent", "0100007F:C354", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::find_uid_in_tcp_table(table, row.local, "0100007F:4AD9"), row.uid);
  }
  EXPECT_TRUE(agent::peer_uid_allowed(1000, 1000, 7));
  EXPECT_TRUE(agent::peer_uid_allowed(7, 1000, 7));
  EXPECT_TRUE(agent::peer_uid_allowed(0, 1000, 7));
  EXPECT_FALSE(agent::peer_uid_allowed(1001, 1000, 7));
  EXPECT_FALSE(agent::peer_uid_allowed(7, 1000, std::nullopt));
  EXPECT_FALSE(agent::peer_uid_allowed(std::nullopt, 1000, 7));
}

TEST(IntakePorts, ShiftTable) {
  struct Row {
    const char* value;
    bool set;
    uint16_t main_port;
  };
  const Row rows[] = {
      {"19261", true, 19261}, {"+19261", true, 19261}, {"abc", true, 19161}, {"-5", true, 19161},
      {"70000", true, 19161}, {"19160", true, 19160},  {"", true, 19161},    {"0", true, 0},
      {"++5", true, 19161},   {"", false, 19161},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    uint16_t shift =
        agent::port_shift(row.set ? std::optional<std::string>(row.value) : std::nullopt);
    EXPECT_EQ(agent::shifted_port(agent::kMainPort, shift), row.main_port);
  }
  // Set ports move by the same amount: 19163 is listened for on 19263.
  EXPECT_EQ(agent::shifted_port(19163, agent::port_shift(std::string("19261"))), 19263);
  // The shift wraps in 16 bits.
  EXPECT_EQ(agent::shifted_port(19199, agent::port_shift(std::string("65535"))), 37);
}

}  // namespace
