#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void child_exec(const SpawnOptions& o, const char* path, char* const* argv,
                             char* const* envp, int in_r, int out_w, int err_w, int err_pipe) {
  if (o.die_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (o.new_process_group) setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int devnull = open("/dev/null", O_RDWR);
  auto place = [&](int fd, int target) {
    if (fd < 0) fd = devnull;
    if (fd == target) {
      fcntl(fd, F_SETFD, 0);
    } else {
      dup2(fd, target);
    }
  };
  if (o.stdin_mode != Stdio::kInherit) place(in_r, 0);
  if (o.stdout_mode != Stdio::kInherit) place(out_w, 1);
  if (o.stderr_mode != Stdio::kInherit) place(err_w, 2);
  // Everything above stdio closes at exec unless it is meant for the child;
  // the status pipe is close-on-exec already, so a successful exec closes it.
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (int fd : o.inherit_fds) fcntl(fd, F_SETFD, 0);
  if (o.cwd && chdir(o.cwd->c_str()) != 0) {
    int e = errno;
    ssize_t ignored = write(err_pipe, &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  execve(path, argv, envp);
  int e = errno;
  ssize_t ignored = write(err_pipe, &e, sizeof e);
  (void)ignored;
  _exit(127);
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

// Everything exec needs, built before fork: after fork only syscalls run.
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

util::Result<Child> spawn(const SpawnOptions& o) {
  auto prepared = prepare(o);
  if (!prepared) return prepared.error();
  const std::string& path = prepared->path;
  auto& argv = prepared->argv;
  auto& envp = prepared->envp;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in, out, err, status_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((o.stdin_mode == Stdio::kPipe && pipe2(in, O_CLOEXEC) != 0) ||
      (o.stdout_mode == Stdio::kPipe && pipe2(out, O_CLOEXEC) != 0) ||
      (o.stderr_mode == Stdio::kPipe && pipe2(err, O_CLOEXEC) != 0) ||
      pipe2(status_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(e));
  }

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(e));
  }
  if (pid == 0)
    child_exec(o, path.c_str(), argv.data(), envp.data(), in[0], out[1], err[1], status_pipe[1]);

  if (o.new_process_group) setpgid(pid, pid);  // both sides, so kill(-pid) works at once
  close_fd(status_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(status_pipe[0]);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);

  Child c;
  c.pid_ = pid;
  c.group_ = o.new_process_group;
  c.in_fd_ = in[1];
  c.out_fd_ = out[0];
  c.err_fd_ = err[0];
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    c.wait();
    c.close_pipes();
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(child_errno));
  }
  return c;
}

util::Result<RunOutput> run(SpawnOptions o, const std::string& stdin_data,
                            std::optional<std::chrono::milliseconds> timeout, size_t max_capture) {
  if (!stdin_data.empty()) o.stdin_mode = Stdio::kPipe;
  auto started = spawn(o);
  if (!started) return started.error();
  Child child = std::move(started.value());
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
  // The intermediate child forks the real one and exits at once; we reap the
  // intermediate, and init adopts (and reaps) the grandchild.
  SpawnOptions o = options;
  o.new_process_group = false;
  o.die_with_parent = false;
  auto prepared = prepare(o);
  if (!prepared) return prepared.error();
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0)
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(errno));
  pid_t mid = fork();
  if (mid < 0) {
    int e = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(e));
  }
  if (mid == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0)
      child_exec(o, prepared->path.c_str(), prepared->argv.data(), prepared->envp.data(), -1, -1,
                 -1, status_pipe[1]);
    if (grandchild < 0) {
      int e = errno;
      ssize_t ignored = write(status_pipe[1], &e, sizeof e);
      (void)ignored;
    }
    _exit(0);
  }
  close(status_pipe[1]);
  // EOF comes when the intermediate has exited and the grandchild has exec'd.
  int e = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  int st = 0;
  while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof e))
    return make_error(util::ErrorKind::kNotStarted, "無法啟動程式：" + o.argv[0],
                      util::os_error_text(e));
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
