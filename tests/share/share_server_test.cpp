// Starting and stopping shares: the file filter, links, tokens, the log,
// stopping during a download, expiry, a flood of idle connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "share/share_http.h"
#include "share/share_server.h"
#include "share_test_util.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/random_token.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace sharetest {
namespace {

int count_lines_with(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Sockets this process holds (other test processes may listen meanwhile).
int open_sockets() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// New connections are refused within the time limit.
bool refused_within(uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int error = 0;
    const util::UniqueFd fd(connect_errno(port, error));
    if (!fd && error == ECONNREFUSED) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// How many of these sockets (whose clients never sent anything) the server
// has closed or shut down.
int closed_by_peer(const std::vector<util::UniqueFd>& sockets) {
  std::vector<pollfd> polls;
  for (const auto& s : sockets) polls.push_back({s.get(), POLLIN | POLLRDHUP, 0});
  if (poll(polls.data(), polls.size(), 0) < 0) return -1;
  int n = 0;
  for (const auto& p : polls) n += p.revents != 0 ? 1 : 0;
  return n;
}

using ShareServerTest = ShareTest;

TEST_F(ShareServerTest, FilterAndLinkForms) {
  fs::path a = make_file("a.pdf", "A");
  fs::path b = make_file("b.pdf", "B");
  fs::path folder = dir() / "folder";
  fs::create_directories(folder);
  fs::path link = dir() / "link.pdf";
  fs::create_symlink(a, link);
  fs::path dangling = dir() / "dangling.pdf";
  fs::create_symlink(dir() / "gone.pdf", dangling);
  fs::path missing = dir() / "missing.pdf";

  struct Row {
    const char* name;
    std::vector<fs::path> files;
    std::vector<fs::path> kept;  // empty: fails with "檔案已經不在了"
  };
  const std::vector<Row> rows = {
      {"empty list", {}, {}},
      {"missing only", {missing, dangling}, {}},
      {"folder only", {folder}, {}},
      {"one kept of two", {missing, a}, {a}},
      {"link followed", {link}, {link}},
      {"two files", {a, folder, b}, {a, b}},
  };
  const int sockets_before = open_sockets();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = share::start_share(row.files, true, quick_limits());
    if (row.kept.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text, "檔案已經不在了");
      EXPECT_EQ(open_sockets(), sockets_before);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(s->files(), row.kept);
    LinkParts parts = parse_link(s->link());
    EXPECT_EQ(parts.host, "127.0.0.1");
    EXPECT_EQ(parts.rest, row.kept.size() == 1 ? "/0" : "/");
    RawReply r = raw_exchange(
        parts.port, "GET " + s->link().substr(s->link().find('/', 7)) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(r.bytes), "HTTP/1.1 200 OK");
  }
}

TEST_F(ShareServerTest, TokensAreFreshAndNeverLogged) {
  fs::path a = make_file("a.pdf", "A");
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    auto s = share::start_share({a}, true, quick_limits());
    ASSERT_TRUE(s.ok());
    tokens.insert(parse_link(s->link()).token);
  }
  EXPECT_EQ(tokens.size(), 50u);
  auto owner = util::random_hex_token(24);
  ASSERT_TRUE(owner.ok());
  EXPECT_TRUE(std::regex_match(*owner, std::regex("^[0-9a-f]{48}$")));
  std::string log = log_text();
  for (const auto& t : tokens) EXPECT_EQ(log.find(t), std::string::npos);
}

TEST_F(ShareServerTest, OneLogLinePerSuccessNoneForFailures) {
  fs::path a = make_file("a.pdf", "A");
  fs::path b = make_file("b.pdf", "B");
  EXPECT_FALSE(share::start_share({}, true).ok());
  EXPECT_FALSE(share::start_share({dir() / "none.pdf"}, true).ok());
  util::set_random_source_for_tests([](void*, size_t) { return false; });
  auto no_random = share::start_share({a}, true);
  util::set_random_source_for_tests(nullptr);
  ASSERT_FALSE(no_random.ok());
  EXPECT_EQ(no_random.error().text, "無法產生安全亂數");

  auto s = share::start_share({a, b}, true, quick_limits());
  ASSERT_TRUE(s.ok());
  const std::string expected =
      "開始分享 2 個檔到手機（埠 " + std::to_string(parse_link(s->link()).port) + "）\n";
  std::string log = log_text();
  EXPECT_EQ(count_lines_with(log, "開始分享"), 1);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(ShareServerTest, StopRefusesNewConnectionsWhileADownloadCompletes) {
  if (!have_program("curl")) GTEST_SKIP() << "curl missing";
  fs::path big = dir() / "big.pdf";
  write_big_file(big, 64u << 20);
  auto s = share::start_share({big}, true, quick_limits());
  ASSERT_TRUE(s.ok());
  const std::string link = s->link();
  const uint16_t port = parse_link(link).port;

  // About two seconds at this rate, so the stop falls in the middle.
  platform::SpawnOptions o;
  o.argv = {
      "curl", "-sS", "--max-time", "20", "--limit-rate", "32M", "-o", (dir() / "got.pdf").string(),
      link};
  o.stderr_mode = platform::Stdio::kInherit;
  auto curl = platform::spawn(o);
  ASSERT_TRUE(curl.ok());
  // Stop once the download is under way.
  const fs::path got = dir() / "got.pdf";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::file_size(got, ec) > (4u << 20) && !ec) break;
    std::this_thread::sleep_for(10ms);
  }

  // A share's sockets must not leak into children: one that kept the
  // listener would keep the port open after the stop.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:", 0) != 0) continue;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd << " inheritable";
  }

  ASSERT_FALSE(curl->poll().has_value()) << "the download ended before the stop";
  const auto stop_at = std::chrono::steady_clock::now();
  s = util::make_error("stopped");  // drops the share
  EXPECT_TRUE(refused_within(port, 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 700ms);

  platform::ExitStatus done = curl->wait_for(20s);
  EXPECT_TRUE(done.exited && done.code == 0);
  EXPECT_EQ(run_in(dir(), {"cmp", big.string(), got.string()}), 0);
}

TEST_F(ShareServerTest, EndsByItselfWhenItsTimeIsUp) {
  fs::path a = make_file("a.pdf", "A");
  auto limits = quick_limits();
  limits.lifetime = 1000ms;
  auto s = share::start_share({a}, true, limits);
  ASSERT_TRUE(s.ok());
  const uint16_t port = parse_link(s->link()).port;
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  util::UniqueFd owner(fd);
  owner.reset();
  // The listener closes once the lifetime has run out.
  int error = 0;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        util::UniqueFd probe(connect_errno(port, error));
        return !probe.valid() && error == ECONNREFUSED;
      },
      20s))
      << "error " << error;
}

TEST_F(ShareServerTest, OnlyTheRecordThatOwnsAShareStopsIt) {
  fs::path a = make_file("a.pdf", "A");
  auto first = share::start_share({a}, true, quick_limits());
  auto second = share::start_share({a}, true, quick_limits());
  ASSERT_TRUE(first.ok() && second.ok());
  const uint16_t port1 = parse_link(first->link()).port;
  const uint16_t port2 = parse_link(second->link()).port;

  share::ShareServer owner(std::move(first.value()));
  first = util::make_error("gone");  // drops a moved-from record
  share::ShareServer other(std::move(second.value()));
  other = std::move(owner);  // stops the second share, takes over the first
  EXPECT_TRUE(refused_within(port2, 500ms));
  RawReply r =
      raw_exchange(port1, "GET " + other.link().substr(other.link().find('/', 7)) + "\r\n");
  EXPECT_EQ(body_of(r.bytes), "A");
}

TEST_F(ShareServerTest, IdleConnectionsDoNotStopARealDownload) {
  if (!have_program("curl")) GTEST_SKIP() << "curl missing";
  fs::path file = dir() / "f.pdf";
  write_big_file(file, 1u << 20);
  auto limits = quick_limits();
  limits.request_deadline = 30000ms;  // the idle clients outlast the test
  auto s = share::start_share({file}, true, limits);
  ASSERT_TRUE(s.ok());
  const uint16_t port = parse_link(s->link()).port;

  const int clients = 200;
  const int held = limits.max_connections;
  std::vector<util::UniqueFd> idle;
  for (int i = 0; i < clients; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    idle.emplace_back(fd);
  }
  // The connects return as soon as the kernel has queued them; the accept
  // thread takes them at its own pace, which on a loaded machine lags far
  // behind. Each one it takes evicts the oldest silent client once every
  // slot is held, so all of them are taken when all but `held` were closed.
  EXPECT_TRUE(testsupport::wait_until([&] { return closed_by_peer(idle) >= clients - held; }, 15s));
  ASSERT_EQ(closed_by_peer(idle), clients - held) << "idle clients were dropped, not evicted";
  // Evicted connections end their threads once scheduled: then the accept
  // thread and one thread per held slot are left. A leaked thread never ends.
  EXPECT_TRUE(testsupport::wait_until([&] { return share::live_share_threads() == 1 + held; }, 15s))
      << share::live_share_threads() << " share threads";

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_in(dir(), {"curl", "-sS", "--max-time", "5", "-o", "got.pdf", s->link()}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(run_in(dir(), {"cmp", file.string(), "got.pdf"}), 0);
  // The download took the place of one idle client; the thread of that
  // client and the download's own may not have ended yet.
  EXPECT_EQ(closed_by_peer(idle), clients - held + 1);
  EXPECT_LE(share::live_share_threads(), 1 + held + 1);
  idle.clear();
}

// Clients without the link get their 404 and lose their place at once, even
// when they never read it: holders of the link keep being served.
TEST_F(ShareServerTest, ClientsWithoutTheLinkCannotCrowdOutADownload) {
  fs::path file = make_file("f.pdf", std::string(200000, 'f'));
  auto limits = quick_limits();
  limits.linger = 2000ms;
  limits.max_connections = 8;
  auto s = share::start_share({file}, true, limits);
  ASSERT_TRUE(s.ok());
  const LinkParts link = parse_link(s->link());

  std::vector<util::UniqueFd> flood;
  int served = 0, tries = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 40; ++i) {
      int fd = connect_to(link.port, "127.0.0.1", 1024);
      ASSERT_GE(fd, 0);
      flood.emplace_back(fd);  // never read, closed at the end
      const std::string probe = "GET /" + std::string(32, 'f') + "/0 HTTP/1.1\r\n\r\n";
      ASSERT_EQ(send(fd, probe.data(), probe.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(probe.size()));
    }
    std::this_thread::sleep_for(100ms);
    std::vector<std::thread> downloads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
      downloads.emplace_back([&] {
        RawReply r = raw_exchange(link.port, "GET /" + link.token + "/0 HTTP/1.1\r\n\r\n", 5000ms);
        if (status_line(r.bytes) == "HTTP/1.1 200 OK" && body_of(r.bytes).size() == 200000) ++ok;
      });
    for (auto& t : downloads) t.join();
    served += ok.load();
    tries += 6;
  }
  EXPECT_EQ(served, tries);
  flood.clear();
}

// With no room left for a thread's stack, starting a share fails with a
// message instead of ending the process. Runs in a child process, whose
// address space is capped just above what it already uses.
TEST_F(ShareServerTest, AThreadThatCannotStartIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings need the address space";
#else
  fs::path a = make_file("a.pdf", "A");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);  // a hang fails the test instead of stalling it
    std::string status = testsupport::read_file("/proc/self/status");
    size_t at = status.find("VmSize:");
    long long kib = at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 7);
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(kib + 2048) * 1024;
    if (kib == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    auto s = share::start_share({a}, true, quick_limits());
    if (s.ok()) _exit(1);
    _exit(s.error().text.rfind("無法開啟分享：", 0) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log_text().find("開始分享"), std::string::npos);
#endif
}

}  // namespace
}  // namespace sharetest
