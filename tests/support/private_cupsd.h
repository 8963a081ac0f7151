// A private CUPS scheduler for tests: its own configuration, spool, cache,
// state and log folders in a fresh temporary folder, listening only on a Unix
// socket there. CUPS_SERVER points at that socket while the object lives, so
// libcups in this process and every child (lp, lpadmin, our executable)
// reach it and never the system's queues. The scheduler dies with the test
// process (PR_SET_PDEATHSIG) and is killed on destruction.
//
// cupsd must start as root (it drops to the "lp" user for filters and
// backends); `available()` is false elsewhere and tests then skip.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace testsupport {

namespace fs = std::filesystem;

class PrivateCupsd {
 public:
  PrivateCupsd();
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Whether the scheduler runs; why not, when it does not.
  bool available() const { return child_.running(); }
  const std::string& why_not() const { return why_not_; }

  const fs::path& root() const { return root_; }
  fs::path socket_path() const { return root_ / "cups.sock"; }
  // Where finished documents are kept (d<job>-001) and the error log.
  fs::path spool() const { return root_ / "spool"; }
  fs::path error_log() const { return root_ / "log" / "error_log"; }

  // Runs a CUPS client tool (lp, lpadmin, lpstat) against this scheduler;
  // returns the exit code and, when asked, stdout + stderr.
  int tool(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // Deletes every queue (through libcups here, which CUPS_SERVER points at
  // this scheduler), so a test starts with none.
  void delete_all_queues() const;

 private:
  fs::path root_;
  platform::Child child_;
  std::string why_not_;
  std::optional<std::string> saved_server_;
};

// One scheduler for the whole test process (ctest runs each test in a
// process of its own, so this is one per test). Created on first use.
PrivateCupsd& shared_cupsd();

// A loopback TCP listener standing in for a printer's socket device: it
// accepts connections one after another and keeps what each one sent.
class SocketSink {
 public:
  SocketSink();  // listens on a free 127.0.0.1 port
  ~SocketSink();
  SocketSink(const SocketSink&) = delete;
  SocketSink& operator=(const SocketSink&) = delete;
  int port() const { return port_; }
  std::string device_uri() const;
  // Waits for the next complete document (connection closed by the peer).
  std::optional<std::string> next(int timeout_ms);

 private:
  struct State;
  int port_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
