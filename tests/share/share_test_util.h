// Helpers of the share tests: an isolated data folder that outlives every
// share thread, a raw TCP client, links taken apart, real clients run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "share/share_server.h"
#include "support/test_env.h"

namespace sharetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short limits, so a test never waits for the window's 15 s and 60 s.
share::ShareLimits quick_limits();

// Every test gets its own data folder; the teardown waits for the share
// threads, so none writes into a folder already removed.
class ShareTest : public ::testing::Test {
 protected:
  void TearDown() override;
  fs::path dir() const { return env_.root() / "files"; }
  fs::path make_file(const std::string& name, const std::string& contents);
  std::string log_text() const;

  testsupport::IsolatedEnv env_;
};

struct LinkParts {
  std::string host;
  uint16_t port = 0;
  std::string token;
  std::string rest;  // after the token: "/0" or "/"
};
LinkParts parse_link(const std::string& link);

struct RawReply {
  bool connected = false;
  bool refused = false;
  bool reset = false;  // the read ended in ECONNRESET
  std::string bytes;
};

// Connects, sends the request, reads until the server closes (or timeout).
// An empty request ends the client's side at once.
RawReply raw_exchange(uint16_t port, const std::string& request,
                      std::chrono::milliseconds timeout = 5000ms,
                      const std::string& host = "127.0.0.1");

// A blocking TCP connection to host:port; -1 when refused. A receive buffer
// size, when given, keeps the kernel from buffering much of an answer.
int connect_to(uint16_t port, const std::string& host = "127.0.0.1", int receive_buffer = 0);
// connect_to, reporting errno on failure.
int connect_errno(uint16_t port, int& error, const std::string& host = "127.0.0.1",
                  int receive_buffer = 0);

// Reads until EOF or the timeout. reset set on ECONNRESET.
std::string read_all(int fd, std::chrono::milliseconds timeout, bool* reset = nullptr);

// The HTTP status line of a reply ("" when none).
std::string status_line(const std::string& reply);
// The body after the empty line.
std::string body_of(const std::string& reply);

// Runs a program (argv, no shell) in cwd under a UTF-8 locale, through the
// tests' command runner: its exit code, -1 when not started.
int run_in(const fs::path& cwd, const std::vector<std::string>& argv,
           std::chrono::milliseconds timeout = 30000ms, std::string* out = nullptr);

bool have_program(const std::string& name);

// n bytes of a pattern that differs in every 4 KiB block.
void write_big_file(const fs::path& path, size_t bytes);

}  // namespace sharetest
