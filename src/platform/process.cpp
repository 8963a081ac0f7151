#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/env.h"
#include "util/os_error.h"

extern char** environ;

namespace platform {
namespace {

using util::make_error;

ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::vector<std::string> build_env(const SpawnOptions& o) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : o.env_unset) drop |= (u == key);
    for (const auto& s : o.env_set) drop |= (s.first == key);
    if (!drop) out.push_back(std::move(kv));
  }
  for (const auto& s : o.env_set) out.push_back(s.first + "=" + s.second);
  return out;
}

// ---- the child's side -------------------------------------------------
//
// Children are started with clone(CLONE_VM | CLONE_VFORK): the child borrows
// our memory on a small stack of its own while the calling thread waits for
// its exec. fork() would copy the page tables of the whole process first (the
// window holds hundreds of MB of rendered pages), and that copy dominated the
// cost of every qpdf run. Because the memory is shared, the child code below
// makes raw system calls only: no allocation, no locks, no libc state, and no
// sanitizer interceptor that could record the child's calls in our tables.

#define CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

constexpr size_t kChildStackBytes = 128 * 1024;

// What the child needs, prepared before clone; `error` is its only write.
struct ChildSetup {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: ours
  const int* inherit_fds = nullptr;
  size_t inherit_count = 0;
  bool die_with_parent = false;
  bool new_process_group = false;
  // -1 leaves the slot as inherited; kDevNull puts /dev/null there.
  int stdio[3] = {-1, -1, -1};
  char* grandchild_stack_top = nullptr;  // start_detached only
  int error = 0;                         // errno of the step that failed; 0 = exec'd
};

// The kernel's struct sigaction (handler first on every architecture); all
// zero is SIG_DFL with no flags and an empty mask.
struct KernelSigaction {
  unsigned long handler;
  unsigned long rest[3];
};
constexpr size_t kKernelSigsetBytes = 8;

CHILD_CODE long child_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return syscall(number, a, b, c, d);
}

[[noreturn]] CHILD_CODE void child_fail(ChildSetup& s) {
  s.error = errno ? errno : EINVAL;
  for (;;) child_call(SYS_exit, 127);
}

// Handlers of ours would run on borrowed memory: every caught signal (and
// SIGPIPE, which we ignore) goes back to its default before signals are let
// through; ignored ones stay ignored, as exec would keep them.
CHILD_CODE void child_reset_signals() {
  for (long sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction old{};
    if (child_call(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), kKernelSigsetBytes) != 0)
      continue;
    const bool ignored = old.handler == reinterpret_cast<unsigned long>(SIG_IGN);
    const bool by_default = old.handler == reinterpret_cast<unsigned long>(SIG_DFL);
    if (by_default || (ignored && sig != SIGPIPE)) continue;
    KernelSigaction dfl{};
    child_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, kKernelSigsetBytes);
  }
  const uint64_t none = 0;
  child_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetBytes);
}

constexpr int kDevNull = -2;

CHILD_CODE void child_place(int fd, int target, int devnull) {
  if (fd == kDevNull) fd = devnull;
  if (fd == target)
    child_call(SYS_fcntl, fd, F_SETFD, 0);
  else
    child_call(SYS_dup3, fd, target, 0);
}

// Closes every descriptor above stdio that is not meant for the child, now
// rather than at exec: the kernel lets us go on at the child's execve before
// it closes the close-on-exec ones, and until then the child would still
// hold what they hold (the window's single-instance lock, a pipe's writing
// end).
CHILD_CODE void child_close_all_but(const int* keep, size_t keep_count) {
  unsigned low = 3;
  for (;;) {
    // The lowest descriptor to keep at or above `low`; the rest up to it goes.
    unsigned next = ~0u;
    for (size_t i = 0; i < keep_count; ++i) {
      if (keep[i] >= 0 && unsigned(keep[i]) >= low && unsigned(keep[i]) < next)
        next = unsigned(keep[i]);
    }
    const unsigned high = next == ~0u ? ~0u : next - 1;
    if (next > low && child_call(SYS_close_range, low, high, 0) != 0) {
      for (unsigned fd = low; fd <= high && fd < 4096; ++fd) child_call(SYS_close, fd);
    }
    if (next == ~0u) return;
    low = next + 1;
  }
}

[[noreturn]] CHILD_CODE void child_exec(ChildSetup& s) {
  if (s.die_with_parent) child_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (s.new_process_group) child_call(SYS_setpgid, 0, 0);
  child_reset_signals();
  const int devnull = static_cast<int>(
      child_call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC));
  for (int target = 0; target < 3; ++target) {
    if (s.stdio[target] != -1) child_place(s.stdio[target], target, devnull);
  }
  child_close_all_but(s.inherit_fds, s.inherit_count);
  for (size_t i = 0; i < s.inherit_count; ++i) child_call(SYS_fcntl, s.inherit_fds[i], F_SETFD, 0);
  if (s.cwd && child_call(SYS_chdir, reinterpret_cast<long>(s.cwd)) != 0) child_fail(s);
  child_call(SYS_execve, reinterpret_cast<long>(s.path), reinterpret_cast<long>(s.argv),
             reinterpret_cast<long>(s.envp));
  child_fail(s);
}

CHILD_CODE int child_main(void* arg) { child_exec(*static_cast<ChildSetup*>(arg)); }

// start_detached's intermediate: a new session, the program started from it,
// then gone, so that init adopts (and reaps) the program.
CHILD_CODE int detached_main(void* arg) {
  auto& s = *static_cast<ChildSetup*>(arg);
  child_call(SYS_setsid);
  if (clone(child_main, s.grandchild_stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &s) < 0)
    s.error = errno ? errno : EAGAIN;
  for (;;) child_call(SYS_exit, 0);
}

// The mapping the child runs on; unmapped once the child has exec'd or ended.
class ChildStack {
 public:
  explicit ChildStack(size_t bytes) : bytes_(bytes) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~ChildStack() {
    if (base_) munmap(base_, bytes_);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  bool ok() const { return base_ != nullptr; }
  // Stacks grow down: the top of the lower and of the upper half.
  char* lower_top() const { return base_ + bytes_ / 2; }
  char* upper_top() const { return base_ + bytes_; }

 private:
  size_t bytes_;
  char* base_ = nullptr;
};

// Starts `main` on a borrowed-memory child and returns when it has exec'd or
// ended: its pid, or -1 with errno. Our own signals are held meanwhile, so no
// handler of ours runs in the child before it has reset them.
pid_t clone_and_wait_for_exec(int (*main)(void*), char* stack_top, ChildSetup& setup) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = clone(main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  int e = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return pid;
}

}  // namespace

Child::~Child() {
  if (running()) kill_and_reap();
  close_pipes();
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (running()) kill_and_reap();
    close_pipes();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

void Child::close_pipes() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void Child::close_stdin() { close_fd(in_fd_); }
void Child::close_stdout() { close_fd(out_fd_); }
void Child::close_stderr() { close_fd(err_fd_); }

ExitStatus Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return {};
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) {
      status_ = ExitStatus{};
      return *status_;
    }
  }
  status_ = decode(st);
  return *status_;
}

std::optional<ExitStatus> Child::poll() {
  if (status_) return status_;
  if (pid_ <= 0) return ExitStatus{};
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return std::nullopt;
  status_ = r < 0 ? ExitStatus{} : decode(st);
  return status_;
}

ExitStatus Child::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto step = std::chrono::milliseconds(2);
  for (;;) {
    if (auto s = poll()) return *s;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(step);
    if (step < std::chrono::milliseconds(50)) step *= 2;
  }
  kill_and_reap();
  status_->timed_out = true;
  return *status_;
}

void Child::kill_and_reap() {
  if (pid_ <= 0 || status_) return;
  if (group_) kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  wait();
  // The group leader is gone; stragglers of the tree still get the signal.
  if (group_) kill(-pid_, SIGKILL);
}

std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  std::string path = util::env().path.value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// Everything exec needs, built before the child starts: it only makes system calls.
struct Prepared {
  std::string path;
  std::vector<char*> argv;
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
};

util::Result<Prepared> prepare(const SpawnOptions& o) {
  if (o.argv.empty()) return make_error(util::ErrorKind::kNotStarted, "無法啟動程式", "empty argv");
  auto program = find_program(o.argv[0]);
  if (!program)
    return make_error(util::ErrorKind::kNotStarted, "找不到程式：" + o.argv[0],
                      util::os_error_text(ENOENT));
  Prepared p;
  p.path = program->string();
  for (const auto& a : o.argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  p.env_strings = build_env(o);
  for (auto& e : p.env_strings) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  return p;
}

// The child's instructions; `o` and `p` must outlive the child's start.
ChildSetup child_setup(const SpawnOptions& o, const Prepared& p, int in_r = -1, int out_w = -1,
                       int err_w = -1) {
  ChildSetup s;
  s.path = p.path.c_str();
  s.argv = p.argv.data();
  s.envp = p.envp.data();
  s.cwd = o.cwd ? o.cwd->c_str() : nullptr;
  s.inherit_fds = o.inherit_fds.data();
  s.inherit_count = o.inherit_fds.size();
  s.die_with_parent = o.die_with_parent;
  s.new_process_group = o.new_process_group;
  auto slot = [](Stdio mode, int pipe_end) {
    if (mode == Stdio::kInherit) return -1;
    return pipe_end >= 0 ? pipe_end : kDevNull;
  };
  s.stdio[0] = slot(o.stdin_mode, in_r);
  s.stdio[1] = slot(o.stdout_mode, out_w);
  s.stdio[2] = slot(o.stderr_mode, err_w);
  return s;
}

util::Error not_started(const SpawnOptions& o, int e) {
  return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                    util::os_error_text(e));
}

}  // namespace

util::Result<Child> spawn(const SpawnOptions& o) {
  auto prepared = prepare(o);
  if (!prepared) return prepared.error();

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((o.stdin_mode == Stdio::kPipe && pipe2(in, O_CLOEXEC) != 0) ||
      (o.stdout_mode == Stdio::kPipe && pipe2(out, O_CLOEXEC) != 0) ||
      (o.stderr_mode == Stdio::kPipe && pipe2(err, O_CLOEXEC) != 0)) {
    int e = errno;
    cleanup();
    return not_started(o, e);
  }
  ChildStack stack(kChildStackBytes);
  if (!stack.ok()) {
    int e = errno;
    cleanup();
    return not_started(o, e);
  }
  ChildSetup setup = child_setup(o, *prepared, in[0], out[1], err[1]);
  pid_t pid = clone_and_wait_for_exec(child_main, stack.upper_top(), setup);
  if (pid < 0) {
    int e = errno;
    cleanup();
    return not_started(o, e);
  }
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);

  Child c;
  c.pid_ = pid;
  c.group_ = o.new_process_group;
  c.in_fd_ = in[1];
  c.out_fd_ = out[0];
  c.err_fd_ = err[0];
  if (setup.error != 0) {
    c.wait();
    c.close_pipes();
    return not_started(o, setup.error);
  }
  return c;
}

namespace {

// The children run() waits for that the exit may end. Each is held by a
// pidfd, so a signal can never reach a later process that got its pid.
// Never destroyed: threads the exit gives up may still be in run().
struct ExitList {
  std::mutex mutex;
  std::vector<int> pidfds;
};

ExitList& exit_list() {
  static ExitList* list = new ExitList;
  return *list;
}

void send_kill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Lists one child for as long as run() waits for it.
class ExitListEntry {
 public:
  explicit ExitListEntry(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    if (fd_ < 0) return;  // a kernel before 5.3: the child stays unlisted
    ExitList& list = exit_list();
    std::lock_guard lock(list.mutex);
    list.pidfds.push_back(fd_);
  }
  ~ExitListEntry() {
    if (fd_ < 0) return;
    ExitList& list = exit_list();
    std::lock_guard lock(list.mutex);
    list.pidfds.erase(std::find(list.pidfds.begin(), list.pidfds.end(), fd_));
    close(fd_);
  }
  ExitListEntry(const ExitListEntry&) = delete;
  ExitListEntry& operator=(const ExitListEntry&) = delete;

 private:
  int fd_;
};

}  // namespace

size_t end_children_at_exit() {
  ExitList& list = exit_list();
  std::lock_guard lock(list.mutex);
  for (int fd : list.pidfds) send_kill(fd);
  return list.pidfds.size();
}

util::Result<RunOutput> run(SpawnOptions o, const std::string& stdin_data,
                            std::optional<std::chrono::milliseconds> timeout, size_t max_capture) {
  if (!stdin_data.empty()) o.stdin_mode = Stdio::kPipe;
  auto started = spawn(o);
  if (!started) return started.error();
  Child child = std::move(started.value());
  // Declared after the child: the entry goes while the child is still ours.
  std::optional<ExitListEntry> listed;
  if (o.ended_at_exit) listed.emplace(child.pid());
  RunOutput result;

  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                          : std::chrono::steady_clock::time_point::max();
  if (child.stdin_fd() >= 0) fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (child.stdin_fd() >= 0 && stdin_data.empty()) child.close_stdin();
  bool timed_out = false;
  for (;;) {
    std::vector<pollfd> fds;
    if (child.stdin_fd() >= 0) fds.push_back({child.stdin_fd(), POLLOUT, 0});
    if (child.stdout_fd() >= 0) fds.push_back({child.stdout_fd(), POLLIN, 0});
    if (child.stderr_fd() >= 0) fds.push_back({child.stderr_fd(), POLLIN, 0});
    if (fds.empty()) break;
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int r = ::poll(fds.data(), fds.size(), wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child.stdin_fd()) {
        ssize_t w = write(p.fd, stdin_data.data() + written, stdin_data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = stdin_data.size();
        if (written >= stdin_data.size()) child.close_stdin();
        continue;
      }
      char buf[65536];
      ssize_t got = read(p.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& sink = p.fd == child.stdout_fd() ? result.out : result.err;
      if (got <= 0) {
        if (p.fd == child.stdout_fd())
          child.close_stdout();
        else
          child.close_stderr();
        continue;
      }
      size_t room = max_capture > sink.size() ? max_capture - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  if (timed_out) {
    child.kill_and_reap();
    result.status = child.wait();
    result.status.timed_out = true;
    return result;
  }
  if (timeout) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    result.status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  } else {
    result.status = child.wait();
  }
  return result;
}

util::Status start_detached(const SpawnOptions& options) {
  SpawnOptions o = options;
  o.new_process_group = false;
  o.die_with_parent = false;
  auto prepared = prepare(o);
  if (!prepared) return prepared.error();
  ChildStack stack(kChildStackBytes);
  if (!stack.ok()) return not_started(o, errno);
  ChildSetup setup = child_setup(o, *prepared);
  setup.grandchild_stack_top = stack.lower_top();
  // Returns once the intermediate has ended, which it does only after the
  // program has exec'd (or failed to).
  pid_t mid = clone_and_wait_for_exec(detached_main, stack.upper_top(), setup);
  if (mid < 0) return not_started(o, errno);
  int st = 0;
  while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  if (setup.error != 0) return not_started(o, setup.error);
  return util::Ok{};
}

void ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

fs::path own_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string s = p.string();
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() &&
      s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0) {
    std::string stripped = s.substr(0, s.size() - deleted.size());
    if (fs::exists(stripped, ec)) return stripped;
  }
  return p;
}

}  // namespace platform
