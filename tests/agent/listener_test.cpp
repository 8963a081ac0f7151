// One listener in-process, with short limits: the session gate, the notice
// for a taken port once per cycle, port 0, and a full disk (a write that
// fails, and the port closed while the disk has no room).
#include <poll.h>
// for a taken port once per cycle, port 0, and a full disk.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/intake.h"
#include "agent/intake_ports.h"
#include "agent/intake_room.h"
#include "agent/notices.h"
#include "agent/print_peers.h"
#include "agent_harness.h"
#include "platform/desktop_notifier.h"
#include "platform/peer_uid.h"
#include "support/polling.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;

int agent_connections(const agent::StopFlags& flags) { return flags.receiving.load(); }

agent::IntakeLimits short_limits() {
  agent::IntakeLimits limits;
  limits.receive_idle = 2000ms;
  limits.accept_pass = 50ms;
  limits.bind_retry = 200ms;
  limits.session_poll = 50ms;
  return limits;
}

size_t notices_titled(const std::vector<agent::AgentNotice>& notices, const std::string& title) {
  size_t n = 0;
  for (const auto& notice : notices) n += notice.title == title;
  return n;
}

TEST(Listener, SessionGateReleasesAndRetakesThePort) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  std::atomic<bool> active{true};
  agent::IntakeHooks hooks;
  // Asked before every bind attempt: its calls count the retries.
  std::atomic<int> asked{0};
  hooks.session_active = [&] {
    ++asked;
    return active.load();
  };
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags);
  });
  EXPECT_TRUE(wait_until([&] { return listening_on(port); }));
  active = false;  // the user switched away: nothing listens
  EXPECT_TRUE(wait_until([&] { return !listening_on(port); }, 2000ms));
  EXPECT_LT(connect_to(port), 0);

  // Back, but the port was taken meanwhile: one notice per cycle.
  int blocker = occupy_port(port);
  ASSERT_GE(blocker, 0);
  util::UniqueFd blocker_owner(blocker);
  const int asked_before = asked.load();
  active = true;
  ASSERT_TRUE(wait_until([&] { return asked.load() >= asked_before + 3; }));  // several retries
  EXPECT_EQ(notices_titled(agent::take_agent_notices(), "收件埠被佔用"), 1u);
  blocker_owner.reset();
  EXPECT_TRUE(wait_until([&] { return listening_on(port); }, 2000ms));

  flags.stop = true;
  listener.join();
  EXPECT_FALSE(listening_on(port));
}

TEST(Listener, PortZeroIsNoticedNotBound) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  std::thread listener([&] {
    agent::run_intake_listener(0, agent::IntakeMode::kQuickDefault, 0, {}, limits, flags);
  });
  // The notice is logged as it is posted; the listener then only waits.
  ASSERT_TRUE(wait_until([&] { return log_text(env).find("收件埠被佔用") != std::string::npos; }));
  flags.stop = true;
  listener.join();
  auto notices = agent::take_agent_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "收件埠被佔用");
  EXPECT_EQ(notices[0].body.rfind("0：", 0), 0u);
}

// A full disk (a file-size limit here): the job is refused, nothing is kept
// and the rest of the stream is still read.
TEST(Listener, WriteFailureLeavesNothing) {
  testsupport::IsolatedEnv env;
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  std::string job = fake_pdf("big", 200000);
  std::thread sender([&] {
    send_all(sv[1], job);
    shutdown(sv[1], SHUT_WR);
  });
  agent::StopFlags flags;
  agent::ReceivedJob r = agent::receive_job(sv[0], "pdf", short_limits(), flags);
  sender.join();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(r.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_EQ(r.message, "磁碟寫入失敗：檔案太大 (os error 27)");
  EXPECT_EQ(r.bytes, job.size());  // read to its end
  EXPECT_TRUE(files_in(env.data() / "work").empty());
  EXPECT_TRUE(files_in(env.data() / "inbox").empty());
}

// Out of descriptors, a waiting connection stays in the listen queue: the
// listener neither spins on it nor drops it, takes it in once descriptors
// are free again, and logs the pause when it is over.
TEST(Listener, WithoutDescriptorsAConnectionWaitsAndArrives) {
  testsupport::IsolatedEnv env;
  uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  agent::IntakeHooks hooks;
  hooks.peer_check = [](int conn) {
    return agent::judge_peer(platform::tcp_peer_uid(conn), getuid(), std::nullopt);
  };
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags);
  });
  ASSERT_TRUE(wait_until([&] { return listening_on(port); }));

  util::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);
  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  rlimit tight = old_limit;
  tight.rlim_cur = static_cast<rlim_t>(client.get()) + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<util::UniqueFd> filler;
  for (int fd; (fd = dup(client.get())) >= 0;) filler.emplace_back(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  const bool sent = connected && send_all(client.get(), fake_pdf("starved"));
  shutdown(client.get(), SHUT_WR);
  // Nothing marks a refused accept from outside: give the listener a few
  // passes, and count what they cost it.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(5 * limits.accept_pass);
  getrusage(RUSAGE_SELF, &after);
  filler.clear();
  setrlimit(RLIMIT_NOFILE, &old_limit);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(sent);
  auto cpu_ms = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
  };
  EXPECT_LT(cpu_ms(after) - cpu_ms(before), 100) << "the listener spun on the waiting connection";

  EXPECT_TRUE(wait_for_close(client.get()));
  EXPECT_TRUE(wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == 1; }))
      << log_text(env);
  EXPECT_TRUE(wait_until([&] { return log_text(env).find("收件暫停了") != std::string::npos; }))
      << log_text(env);
  EXPECT_EQ(count_of(log_text(env), "拒絕其他使用者"), 0u);
  flags.stop = true;
  listener.join();
}

// Each connection has its own worker: silent, half-sent and trickling
// senders are dropped by their limits and logged, the quietest one makes
// room when the port is full, and a good job never waits behind them.
// A full port drops nobody who has only just connected: a burst of senders
// larger than the port's places all land, the late ones after waiting in the
// listen queue.
TEST(Listener, AFullPortKeepsSendersThatHaveJustConnected) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  agent::IntakeHooks hooks;
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  limits.connections_per_port = 3;
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags);
  });
  ASSERT_TRUE(wait_until([&] { return listening_on(port); }));

  // Three connected, nothing sent yet: every place is taken.
  std::vector<util::UniqueFd> early;
  for (int i = 0; i < 3; ++i) {
    early.emplace_back(connect_to(port));
    ASSERT_TRUE(early.back());
  }
  std::this_thread::sleep_for(100ms);
  std::thread late([&] { EXPECT_TRUE(send_job(port, fake_pdf("late")).closed_by_agent); });
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_all(early[i].get(), fake_pdf("early " + std::to_string(i))));
    shutdown(early[i].get(), SHUT_WR);
  }
  for (auto& fd : early) EXPECT_TRUE(wait_for_close(fd.get()));
  late.join();
  EXPECT_TRUE(
      wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == 4; }, 5000ms))
      << log_text(env);
  EXPECT_EQ(count_of(log_text(env), "收件連線停滯"), 0u) << log_text(env);

  flags.stop = true;
  listener.join();
}

TEST(Listener, StalledConnectionsAreDroppedLoggedAndHoldNothingUp) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  agent::IntakeHooks hooks;
  std::atomic<int> windows{0};
  hooks.open_window = [&] { ++windows; };
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  limits.receive_idle = 2500ms;
  limits.receive_overall = 5000ms;
  limits.connections_per_port = 3;
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags);
  });
  ASSERT_TRUE(wait_until([&] { return listening_on(port); }));
  auto stalled_lines = [&] { return count_of(log_text(env), "收件連線停滯"); };

  // The port is full of a silent and a half-sent connection and a trickler.
  int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  const util::UniqueFd silent_owner(silent);
  std::this_thread::sleep_for(100ms);  // the oldest, so the one to make room
  int half = connect_to(port);
  ASSERT_GE(half, 0);
  const util::UniqueFd half_owner(half);
  ASSERT_TRUE(send_all(half, "%PDF-1.4\n1 0 obj\n"));
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    const util::UniqueFd fd(connect_to(port));
    send_all(fd.get(), "%PDF-1.4\n");
    while (trickling.load() && send_all(fd.get(), "x")) std::this_thread::sleep_for(200ms);
  });
  std::this_thread::sleep_for(300ms);

  // A good job still lands at once; the silent one gave up its place.
  auto t0 = std::chrono::steady_clock::now();
  SendOutcome good = send_job(port, fake_pdf("good"));
  EXPECT_TRUE(good.closed_by_agent);
  ASSERT_TRUE(
      wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == 1; }, 5000ms));
  // Well before any held connection reaches a limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
  EXPECT_TRUE(wait_for_close(silent, 2000ms));  // dropped to make room
  EXPECT_TRUE(wait_until([&] { return stalled_lines() >= 1; }, 2000ms)) << log_text(env);

  // The half-sent one reaches its idle limit, the trickler its overall limit.
  EXPECT_TRUE(wait_for_close(half, 5000ms));
  EXPECT_TRUE(wait_until([&] { return stalled_lines() >= 3; }, 8000ms)) << log_text(env);
  trickling = false;
  trickler.join();
  std::string log = log_text(env);
  EXPECT_EQ(count_of(log, "收件失敗 傳輸中斷：連線逾時 (os error 110)"), 2u) << log;
  // The silent one sent nothing: no job, so no notice, only the log line.
  EXPECT_NE(log.find("收到 0 位元組"), std::string::npos) << log;
  EXPECT_TRUE(files_in(env.data() / "work").empty());
  EXPECT_EQ(files_in(env.data() / "inbox").size(), 1u);
  EXPECT_EQ(windows.load(), 1);

  flags.stop = true;
  listener.join();
}

// Senders that dribble a byte now and then are never silent for long, yet
// deliver almost nothing: when a job waits they give way to it, while a slow
// but real sender that keeps moving data keeps its place to the end.
TEST(Listener, DribblingSendersGiveWayButASlowRealJobKeepsItsPlace) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  agent::IntakeHooks hooks;
  agent::StopFlags flags;
  agent::IntakeLimits limits = short_limits();
  limits.receive_idle = 30000ms;
  limits.receive_overall = 120000ms;
  limits.connections_per_port = 3;
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags);
  });
  ASSERT_TRUE(wait_until([&] { return listening_on(port); }));

  std::atomic<bool> dribbling{true};
  std::vector<util::UniqueFd> dribblers;
  for (int i = 0; i < 2; ++i) {
    dribblers.emplace_back(connect_to(port));
    ASSERT_TRUE(dribblers.back());
    ASSERT_TRUE(send_all(dribblers.back().get(), "%PDF-1.4\n"));
  }
  std::thread dribble([&] {
    while (dribbling.load()) {
      for (auto& fd : dribblers) send_all(fd.get(), "x");
      std::this_thread::sleep_for(300ms);
    }
  });
  // The real one: 60 pieces of 2 KB, one every 200 ms (about 12 s).
  std::atomic<bool> real_done{false};
  SendOutcome real;
  std::thread slow_real([&] {
    std::vector<std::string> pieces(60, std::string(2048, 'r'));
    pieces.front() = "%PDF-1.4\n%";
    pieces.back() = "\ntrailer\n%%EOF\n";
    real = send_job(port, pieces, 200ms);
    real_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return agent_connections(flags) == 3; }, 5000ms));

  SendOutcome good = send_job(port, fake_pdf("good"));
  EXPECT_TRUE(good.closed_by_agent);
  ASSERT_TRUE(
      wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == 1; }, 15000ms));
  EXPECT_FALSE(real_done.load()) << "the good job waited for the real one to end";
  EXPECT_TRUE(wait_for_close(dribblers[0].get(), 5000ms) ||
              wait_for_close(dribblers[1].get(), 5000ms));

  slow_real.join();
  EXPECT_TRUE(real.all_sent);
  EXPECT_TRUE(real.closed_by_agent);
  EXPECT_TRUE(
      wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == 2; }, 5000ms))
      << log_text(env);
  dribbling = false;
  dribble.join();
  flags.stop = true;
  flags.abort = true;
  listener.join();
}

// Connections already in the listen queue when the disk falls below the
// line: closing the port would reset them, and a sender that has written its
// whole job and waits for the close (CUPS's socket backend) would count it
// done. The listener takes them in first; the disk still holds them.
TEST(Listener, ConnectionsQueuedWhenTheDiskFillsAreTakenInAndKept) {
  testsupport::IsolatedEnv env;
  // The whole data folder: a job moves from work to inbox by a rename.
  testsupport::SmallDisk disk(env.data(), 4 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  const fs::path work = env.data() / "work";
  fs::create_directories(work);
  agent::RoomLimits room_limits;
  room_limits.stop_below = 1 << 20;
  room_limits.start_from = 2 << 20;
  room_limits.check = 100ms;
  agent::IntakeRoom room(work, room_limits);
  const uint16_t port = pick_port_base(1);
  ASSERT_NE(port, 0);
  // The first connection's peer check holds the listener: what comes
  // meanwhile waits in its queue.
  std::atomic<bool> first_checked{false}, release{false};
  agent::IntakeHooks hooks;
  hooks.peer_check = [&](int) {
    if (!first_checked.exchange(true))
      while (!release.load()) std::this_thread::sleep_for(5ms);
    return agent::PeerVerdict::kAllowed;
  };
  agent::StopFlags flags;
  const agent::IntakeLimits limits = short_limits();
  constexpr int kJobs = 6;
  struct Sender {
    std::string bytes;
    std::atomic<bool> sent{false};
    int close_error = -1;  // what waiting for the agent's close met: 0 an orderly close
    std::thread thread;
  };
  std::vector<Sender> senders(kJobs);
  std::thread listener([&] {
    agent::run_intake_listener(port, agent::IntakeMode::kOpenWindow, 0, hooks, limits, flags,
                               &room);
  });
  // A failed assertion still lets the held listener go and ends every
  // thread, so the failure is reported rather than an abort.
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[&] {
    release = true;
    flags.stop = true;
    for (Sender& s : senders)
      if (s.thread.joinable()) s.thread.join();
    if (listener.joinable()) listener.join();
  }};
  ASSERT_TRUE(wait_until([&] { return listening_on(port); }));

  auto start = [&](int i) {
    Sender& s = senders[i];
    s.bytes = fake_pdf("queued " + std::to_string(i), 3000);
    s.thread = std::thread([&s, port] {
      util::UniqueFd fd(connect_to(port));
      if (!fd || !send_all(fd.get(), s.bytes)) return;
      shutdown(fd.get(), SHUT_WR);
      s.sent = true;
      char c;
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, 20000) > 0) s.close_error = recv(fd.get(), &c, 1, 0) < 0 ? errno : 0;
    });
  };
  start(0);
  ASSERT_TRUE(wait_until([&] { return first_checked.load(); }));
  for (int i = 1; i < kJobs; ++i) start(i);
  ASSERT_TRUE(wait_until([&] {
    for (const Sender& s : senders)
      if (!s.sent.load()) return false;
    return true;
  }));
  // Below the line to stop (1 MB), with room for the queued jobs.
  testsupport::write_file(env.data() / "filler", std::string(3 << 20, 'f'));
  release = true;
  EXPECT_TRUE(wait_until([&] { return !listening_on(port); }));
  EXPECT_TRUE(wait_until([&] { return files_in(env.data() / "inbox", ".pdf").size() == kJobs; }))
      << log_text(env);
  std::set<std::string> arrived;
  for (const fs::path& f : files_in(env.data() / "inbox", ".pdf"))
    arrived.insert(testsupport::read_file(f));
  for (Sender& s : senders) {
    s.thread.join();
    EXPECT_EQ(s.close_error, 0);
    EXPECT_EQ(arrived.count(s.bytes), 1u);
  }
}

}  // namespace
