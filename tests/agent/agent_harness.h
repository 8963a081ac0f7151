// Helpers for tests that run a real agent: a free block of loopback ports,
// a raw TCP sender that behaves like the CUPS socket backend, the started
// agent (killed on every way out of a test) and polling with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/polling.h"
#include "support/ports.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace agenttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::files_in;
using testsupport::process_ended;
using testsupport::wait_until;

inline bool port_free(uint16_t port) { return testsupport::loopback_port_free(port); }
// A base port P with P .. P+span-1 free now; the agent's 19161 maps to P.
inline uint16_t pick_port_base(int span = 2) { return testsupport::free_port_block(span); }

// Another program holding the port: a listening socket; -1 when taken.
inline int occupy_port(uint16_t port) {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 1) != 0)
    return -1;
  return fd.release();
}

inline int connect_to(uint16_t port) {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd.release();
}

inline bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits until the agent closes its side (what CUPS's backend does after
// sending); false on time-out.
inline bool wait_for_close(int fd, std::chrono::milliseconds limit = 30000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[256];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

struct SendOutcome {
  bool connected = false;
  bool all_sent = false;
  bool closed_by_agent = false;
};

// Sends the pieces (with a pause between them), ends the stream and waits
// for the agent to close.
inline SendOutcome send_job(uint16_t port, const std::vector<std::string>& pieces,
                            std::chrono::milliseconds pause = 0ms) {
  SendOutcome out;
  util::UniqueFd fd(connect_to(port));
  if (!fd) return out;
  out.connected = true;
  out.all_sent = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    if (!send_all(fd.get(), pieces[i])) out.all_sent = false;
  }
  shutdown(fd.get(), SHUT_WR);
  out.closed_by_agent = wait_for_close(fd.get());
  return out;
}

inline SendOutcome send_job(uint16_t port, const std::string& bytes) {
  return send_job(port, std::vector<std::string>{bytes});
}

// A small PDF-looking stream; the intake checks only head and tail.
inline std::string fake_pdf(const std::string& marker, size_t padding = 0) {
  return "%PDF-1.4\n% " + marker + "\n" + std::string(padding, 'x') + "\ntrailer\n%%EOF\n";
}

inline std::string log_text(const testsupport::IsolatedEnv& env) {
  return testsupport::read_file(env.data() / "log.txt");
}

inline size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
    ++n;
  return n;
}

// Whether some socket listens on 127.0.0.1:port (from /proc/net/tcp).
inline bool listening_on(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

// A print scheduler that accepts and never answers: what libcups meets when
// cupsd hangs. It reads and drops what comes and closes a connection once
// the client has; CUPS_SERVER=address() points libcups at it.
class SilentScheduler {
 public:
  SilentScheduler() {
    listener_ = listen_on_loopback();
    if (listener_) thread_ = std::thread([this] { serve(); });
  }
  ~SilentScheduler() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return static_cast<bool>(listener_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t connections() const { return accepted_.load(); }

 private:
  util::UniqueFd listen_on_loopback() {
    util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd.get(), 128) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return util::UniqueFd();
    port_ = ntohs(a.sin_port);
    return fd;
  }
  void serve() {
    std::vector<util::UniqueFd> clients;
    char sink[4096];
    while (!stop_.load()) {
      std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
      for (auto& c : clients) fds.push_back({c.get(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN)
        if (util::UniqueFd c{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
          clients.push_back(std::move(c));
          ++accepted_;
        }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents && recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) == 0)
          clients[i - 1].reset();
      std::erase_if(clients, [](const util::UniqueFd& c) { return !c; });
    }
  }
  util::UniqueFd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> accepted_{0};
  std::thread thread_;
};

// quorvel-pdf --agent in the current (isolated) environment, with the port
// shift given and no desktop; with open_files_limit, under that limit of
// open descriptors (RLIMIT_NOFILE). Killed when the object goes.
class RunningAgent {
 public:
  RunningAgent(uint16_t base, std::vector<std::pair<std::string, std::string>> extra_env = {},
               bool no_ui = true, int open_files_limit = 0) {
    platform::SpawnOptions o;
    o.argv = {testsupport::exe_path().string(), "--agent"};
    if (open_files_limit > 0)
      o.argv = {"/bin/sh", "-c",
                "ulimit -n " + std::to_string(open_files_limit) + R"( && exec "$0" --agent)",
                testsupport::exe_path().string()};
    o.env_set = {{"ZEDID_PORT", std::to_string(base)}};
    if (no_ui) o.env_set.push_back({"ZEDID_NOUI", ""});
    for (auto& kv : extra_env) o.env_set.push_back(kv);
    // Never reach a real desktop or session bus from a test.
    o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    bool has_bus = false;
    for (auto& kv : extra_env) has_bus |= kv.first == "DBUS_SESSION_BUS_ADDRESS";
    if (!has_bus) o.env_unset.push_back("DBUS_SESSION_BUS_ADDRESS");
    if (!no_ui) o.env_unset.push_back("ZEDID_NOUI");
    o.new_process_group = true;
    auto started = platform::spawn(o);
    if (started) child_ = std::move(started.value());
  }

  bool started() const { return child_.pid() > 0; }
  pid_t pid() const { return child_.pid(); }
  platform::Child& child() { return child_; }

 private:
  platform::Child child_;
};

// A test with its own data folder, port block and (once started) agent.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = pick_port_base();
    ASSERT_NE(base_, 0);
  }
  // Starts the agent and waits until both base ports listen.
  void start_agent() {
    agent_ = std::make_unique<RunningAgent>(base_);
    ASSERT_TRUE(agent_->started());
    ASSERT_TRUE(wait_until([&] { return listening_on(base_) && listening_on(base_ + 1); }));
  }
  fs::path inbox() const { return env_.data() / "inbox"; }
  fs::path work() const { return env_.data() / "work"; }

  testsupport::IsolatedEnv env_;
  uint16_t base_ = 0;
  std::unique_ptr<RunningAgent> agent_;
};

}  // namespace agenttest
