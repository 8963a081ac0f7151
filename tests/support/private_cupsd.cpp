/*
 * Starts a root-only cupsd confined to a fresh folder under /tmp, and runs a loopback listener
 * that plays a printer's socket device. PrivateCupsd's constructor lays out the folders and writes
 * both configuration files. It then spawns the scheduler in the foreground and polls its Unix
 * socket until it answers; only after that does it point CUPS_SERVER at the socket, and the
 * destructor puts CUPS_SERVER back before killing the scheduler. SocketSink runs one thread that
 * accepts connections one at a time, reads each to end of file and queues it as a document; next()
 * takes documents from that queue under a mutex and condition variable, and a pipe wakes the
 * thread so it can stop.
 */
#include "support/private_cupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/cups.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// True only once something accepts on the socket; a path with no listener behind it, or no path at
// all, gives false.
bool can_connect(const fs::path& sock) {
  util::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Replaces the file whole; binary mode writes the newlines exactly as given.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

}  // namespace

// Each early return leaves why_not_ set and no child running, so available() stays false and a
// test can report why_not().
PrivateCupsd::PrivateCupsd() {
  if (geteuid() != 0) {
    why_not_ = "cupsd needs root";
    return;
  }
  if (!fs::exists("/usr/sbin/cupsd")) {
    why_not_ = "cupsd is not installed";
    return;
  }
  // Not under the build tree: the filters and backends run as "lp", and a
  // clone inside a private folder (mktemp -d is mode 0700) would shut them
  // out. /tmp also keeps the socket path within 108 bytes.
  const fs::path base = "/tmp";
  std::string tmpl = (base / "cupsd-XXXXXX").string();
  // mkdtemp fills in the six X's in place, so afterwards tmpl holds the real folder name.
  if (!mkdtemp(tmpl.data())) {
    why_not_ = "mkdtemp failed";
    return;
  }
  root_ = tmpl;
  // The scheduler's filters and backends run as "lp" and must reach in.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // These are the folders that the configuration files below name for spool, temporary files,
  // cache, state and logs.
  for (const char* d : {"etc", "spool", "spool/tmp", "cache", "state", "log"})
    fs::create_directories(root_ / d);
  const std::string r = root_.string();
  // The scheduler listens only on the Unix socket inside root_, so it takes no TCP port and
  // parallel tests cannot clash. The Location and Policy blocks add no deny rule, so any client
  // may submit jobs and administer queues. JobRetryInterval 1 retries a failed job after one
  // second.
  write_text(root_ / "etc" / "cupsd.conf",
             "Listen " + r +
                 "/cups.sock\n"
                 "Browsing Off\n"
                 "LogLevel info\n"
                 "DefaultAuthType None\n"
                 "JobRetryInterval 1\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // Every writable path points inside root_, while ServerBin and DataDir stay on the system's
  // installed filters, backends and data. FileDevice Yes lets queues use file: device URIs.
  write_text(root_ / "etc" / "cups-files.conf", "ServerRoot " + r +
                                                    "/etc\n"
                                                    "RequestRoot " +
                                                    r +
                                                    "/spool\n"
                                                    "TempDir " +
                                                    r +
                                                    "/spool/tmp\n"
                                                    "CacheDir " +
                                                    r +
                                                    "/cache\n"
                                                    "StateDir " +
                                                    r +
                                                    "/state\n"
                                                    "ErrorLog " +
                                                    r +
                                                    "/log/error_log\n"
                                                    "AccessLog " +
                                                    r +
                                                    "/log/access_log\n"
                                                    "PageLog " +
                                                    r +
                                                    "/log/page_log\n"
                                                    "Printcap " +
                                                    r +
                                                    "/state/printcap\n"
                                                    "ServerBin /usr/lib/cups\n"
                                                    "DataDir /usr/share/cups\n"
                                                    "User lp\nGroup lp\nSystemGroup root\n"
                                                    "FileDevice Yes\n");
  // The error code absorbs a missing system file, so startup goes on without that copy.
  for (const char* f : {"raw.types", "raw.convs"}) {
    std::error_code ec;
    fs::copy_file(fs::path("/etc/cups") / f, root_ / "etc" / f, ec);
  }

  platform::SpawnOptions o;
  // -f keeps cupsd in the foreground, so child_ is the scheduler itself and can be polled and
  // killed; -c and -s name the two files written above.
  o.argv = {"/usr/sbin/cupsd", "-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"};
  o.die_with_parent = true;
  o.new_process_group = true;
  auto c = platform::spawn(o);
  if (!c) {
    why_not_ = "cupsd did not start: " + c.error().text;
    return;
  }
  child_ = std::move(c.value());
  // Waits up to 15 s in 20 ms steps, which is about 750 checks at most.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!can_connect(socket_path())) {
    // Gives up early if the child has exited instead of waiting out the deadline; why_not_ names
    // the error log, where cupsd records why it failed.
    if (!child_.running() || child_.poll() || std::chrono::steady_clock::now() > deadline) {
      why_not_ = "cupsd did not come up; see " + error_log().string();
      child_.kill_and_reap();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // CUPS_SERVER changes only after a successful start, so a failed start leaves this process's
  // environment as it was; the old value is kept for the destructor.
  if (const char* old = getenv("CUPS_SERVER")) saved_server_ = old;
  setenv("CUPS_SERVER", socket_path().c_str(), 1);
}

// CUPS_SERVER was set only after the scheduler came up, so it is restored under the same running
// check, and before the kill.
PrivateCupsd::~PrivateCupsd() {
  if (child_.running()) {
    if (saved_server_)
      setenv("CUPS_SERVER", saved_server_->c_str(), 1);
    else
      unsetenv("CUPS_SERVER");
    child_.kill_and_reap();
  }
  // Setting ZEDID_KEEP keeps the folder, with its logs and spool, for inspection after the run;
  // errors during removal are ignored.
  if (!root_.empty() && !getenv("ZEDID_KEEP")) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

// Failures in both listing and deleting are ignored, so a queue that cannot be deleted simply
// stays.
void PrivateCupsd::delete_all_queues() const {
  auto l = platform::list_cups_queues();
  if (l.ok())
    for (const auto& q : *l) (void)platform::delete_cups_queue(q.name);
}

// CUPS_SERVER is given to the child directly, so the tool reaches this scheduler whatever this
// process's variable holds. The result is -1 when the run fails or the tool did not exit normally;
// output receives stdout followed by stderr, not interleaved.
int PrivateCupsd::tool(const std::vector<std::string>& argv, std::string* output) const {
  platform::SpawnOptions o;
  o.argv = argv;
  o.env_set = {{"CUPS_SERVER", socket_path().string()}};
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kPipe;
  auto r = platform::run(o, {}, 20s);
  if (!r) return -1;
  if (output) *output = r->out + r->err;
  return r->status.exited ? r->status.code : -1;
}

// A function-local static, built on the first call and destroyed at process exit, which kills the
// scheduler and removes its folder.
PrivateCupsd& shared_cupsd() {
  static PrivateCupsd cupsd;
  return cupsd;
}

// The accept thread captures this by reference. docs is the only member that both the thread and
// next() touch, always under mu.
struct SocketSink::State {
  util::UniqueFd listener;
  util::UniqueFd wake_read, wake_write;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> docs;
  std::thread thread;
};

SocketSink::SocketSink() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroing leaves sin_port 0, so bind lets the kernel pick a free loopback port, and getsockname
  // then reads back which one it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(s.listener.get(), 8);
  int wake[2] = {-1, -1};
  // The wake pipe is the thread's only way out: the destructor writes one byte, and both poll
  // loops return as soon as the read end is readable.
  if (pipe2(wake, O_CLOEXEC) == 0) {
    s.wake_read.reset(wake[0]);
    s.wake_write.reset(wake[1]);
  }
  s.thread = std::thread([&s] {
    for (;;) {
      pollfd p[2] = {{s.listener.get(), POLLIN, 0}, {s.wake_read.get(), POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, simply tries again.
      if (poll(p, 2, -1) < 0) continue;
      // A stop request wins over a connection waiting at the same time.
      if (p[1].revents) return;
      util::UniqueFd c(accept4(s.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      std::string doc;
      char buf[65536];
      // Reads until the peer closes (read returns 0) or an error occurs. One connection is one
      // document, so data sent over two connections becomes two documents.
      for (;;) {
        pollfd q[2] = {{c.get(), POLLIN, 0}, {s.wake_read.get(), POLLIN, 0}};
        if (poll(q, 2, -1) < 0) continue;
        // A stop request in the middle of a connection drops the partial document.
        if (q[1].revents) return;
        ssize_t n = read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        doc.append(buf, static_cast<size_t>(n));
      }
      c.reset();
      std::lock_guard<std::mutex> lock(s.mu);
      s.docs.push_back(std::move(doc));
      // notify_all wakes any waiting next(); a document that arrives with no caller waiting stays
      // queued for a later call.
      s.cv.notify_all();
    }
  });
}

// Signals the thread through the pipe and then joins it, so State outlives every use the thread
// makes of it.
SocketSink::~SocketSink() {
  State& s = *state_;
  if (s.wake_write) {
    char x = 1;
    (void)!write(s.wake_write.get(), &x, 1);
  }
  if (s.thread.joinable()) s.thread.join();
}

std::string SocketSink::device_uri() const {
  // No SNMP status queries: they add seconds to every job on loopback.
  return "socket://127.0.0.1:" + std::to_string(port_) + "/?snmp=false";
}

// The predicate form copes with spurious wakeups and returns at once if a document is already
// queued; with timeout_ms 0 it only checks. Documents come out in the order their connections
// closed.
std::optional<std::string> SocketSink::next(int timeout_ms) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !s.docs.empty(); }))
    return std::nullopt;
  std::string d = std::move(s.docs.front());
  s.docs.pop_front();
  return d;
}

}  // namespace testsupport
