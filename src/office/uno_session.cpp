#include "office/uno_session.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "office/libreoffice.h"
#include "office/office_discovery.h"
#include "platform/file_ops.h"
#include "platform/file_url.h"
#include "platform/process.h"
#include "platform/utf8_locale.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/random_token.h"

namespace office {
namespace {

// Debian's python3-uno is built for Debian's own Python; another python3
// on PATH (a virtual environment, pyenv) has no uno module.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUnoModule = "/usr/lib/python3/dist-packages/uno.py";
// How long the bridge keeps trying to reach a starting soffice.
constexpr const char* kConnectLimitS = "120";
// How long LibreOffice gets to end when asked, before its group is killed.
constexpr auto kEndGrace = std::chrono::seconds(5);
constexpr auto kEndPoll = std::chrono::milliseconds(20);
// While LibreOffice starts, how often its pipes are looked for.
constexpr auto kNotePipesEvery = std::chrono::milliseconds(100);
constexpr const char* kNoAnswer = "LibreOffice 沒有回應";

bool usable_program(const char* p) {
  struct stat st {};
  return stat(p, &st) == 0 && S_ISREG(st.st_mode) && access(p, X_OK) == 0;
}

std::optional<pid_t> process_group_of(const char* pid) {
  auto stat = platform::read_file(std::string("/proc/") + pid + "/stat");
  if (!stat) return std::nullopt;
  // After "pid (comm) state ppid pgrp": comm may hold blanks and brackets.
  size_t at = stat->rfind(')');
  if (at == std::string::npos) return std::nullopt;
  int field = 0;
  size_t start = at + 2;
  for (size_t i = start; i <= stat->size(); ++i) {
    if (i < stat->size() && (*stat)[i] != ' ') continue;
    if (++field == 3) {
      pid_t pgrp = 0;
      auto [p, ec] = std::from_chars(stat->data() + start, stat->data() + i, pgrp);
      if (ec != std::errc()) return std::nullopt;
      return pgrp;
    }
    start = i + 1;
  }
  return std::nullopt;
}

// Every other process of the group this process leads: soffice's launcher,
// soffice.bin that the launcher started, the bridge.
void kill_rest_of_own_group() {
  const pid_t self = getpid();
  if (getpgrp() != self) return;
  DIR* dir = opendir("/proc");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    auto [p, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || p != end || pid == self) continue;
    if (process_group_of(name) == self) kill(pid, SIGKILL);
  }
  closedir(dir);
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

bool uno_available() { return usable_program(kPython) && fs::exists(kUnoModule) && find_soffice(); }

struct UnoSession::Impl {
  fs::path profile;
  platform::Child soffice;
  platform::Child bridge;
  std::string pending;  // bytes read past the last answer line

  ~Impl() {
    end_libreoffice();
    bridge.close_stdin();
    // Whatever did not end when asked: its pipes are removed by hand, its
    // temporary folder goes with the profile.
    const auto pipes =
        getpgrp() == getpid() ? libreoffice_pipes_of_group(getpgrp()) : std::vector<fs::path>{};
    kill_rest_of_own_group();
    soffice.kill_and_reap();
    bridge.kill_and_reap();
    remove_libreoffice_pipes(pipes);
    if (profile.empty()) return;
    // A soffice.bin killed from outside held its pipes no more: the
    // profile's note still names them, and goes with the profile.
    remove_noted_libreoffice_pipes(profile);
    remove_tree(profile);
  }

  // Asks LibreOffice to end over the bridge and gives it a short while: an
  // office that ends by itself removes its pipes and its temporary folder.
  void end_libreoffice() {
    if (!soffice.running() || !bridge.running() || bridge.stdin_fd() < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
    if (!write_line("{\"op\":\"terminate\"}\n")) return;
    (void)read_line(deadline);
    while (!soffice.poll() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kEndPoll);
  }

  bool write_line(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(bridge.stdin_fd(), line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next answer line; with a deadline, an error once it has passed.
  util::Result<std::string> read_line(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    for (;;) {
      if (size_t nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return util::make_error(kNoAnswer);
        pollfd p{bridge.stdout_fd(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return util::make_error(kNoAnswer);
      }
      char buf[4096];
      ssize_t n = ::read(bridge.stdout_fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return util::make_error("LibreOffice 意外結束");
      pending.append(buf, static_cast<size_t>(n));
    }
  }
};

UnoSession::UnoSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UnoSession::~UnoSession() = default;

util::Result<std::unique_ptr<UnoSession>> UnoSession::start() {
  auto soffice = find_soffice();
  if (!soffice) return util::make_error("未安裝 LibreOffice");
  // LibreOffice and the bridge join this process's group; leading it lets
  // the session's end (and the parent's time-out) take all of them.
  if (getpgrp() != getpid()) (void)setpgid(0, 0);
  // A LibreOffice that dies while starting (it does, now and then, on a
  // fresh profile) gets one more start; one that runs and will not answer
  // does not.
  bool crashed = false;
  auto session = start_once(*soffice, crashed);
  if (session || !crashed) return session;
  util::append_log("LibreOffice 啟動時意外結束（" + session.error().text + "），再試一次");
  return start_once(*soffice, crashed);
}

util::Result<std::unique_ptr<UnoSession>> UnoSession::start_once(const fs::path& soffice,
                                                                 bool& crashed) {
  crashed = false;
  auto impl = std::make_unique<Impl>();
  const auto lo_root = util::data_subfolder("lo");
  impl->profile = lo_root.path / util::new_work_file_path("prof").filename();
  if (auto err = util::make_private_dirs(impl->profile / "user"))
    return util::make_error("LibreOffice 無法啟動", err.message());
  (void)platform::replace_file_whole(impl->profile / "user" / "registrymodifications.xcu",
                                     libreoffice_profile_settings());
  auto token = util::random_hex_token(8);
  const std::string pipe =
      "quorvel_uno_" + std::to_string(getpid()) + "_" + (token.ok() ? *token : std::string("0"));

  const std::string profile_url = platform::to_file_url_path(impl->profile);
  platform::SpawnOptions lo;
  lo.argv = {soffice.string(),
             "-env:UserInstallation=" + profile_url,
             "--headless",
             "--invisible",
             "--norestore",
             "--nologo",
             "--nodefault",
             "--nolockcheck",
             "--accept=pipe,name=" + pipe + ";urp;"};
  lo.env_unset = {"ZEDID_DOCPW"};
  lo.env_set = platform::utf8_locale_env();
  const auto temp_env = libreoffice_temp_env(impl->profile);
  lo.env_set.insert(lo.env_set.end(), temp_env.begin(), temp_env.end());
  lo.die_with_parent = true;
  // Noted before LibreOffice starts: this process killed at any moment, a
  // later conversion finds the pipes it leaves.
  record_libreoffice_pipes(impl->profile, libreoffice_pipes_for(profile_url, pipe));
  auto started = platform::spawn(lo);
  if (!started) return util::make_error("LibreOffice 無法啟動", started.error().detail);
  impl->soffice = std::move(started.value());

  platform::SpawnOptions py;
  // The bridge gives up early when soffice ends before it could connect.
  py.argv = {kPython,
             "-I",
             "-c",
             uno_bridge_script(),
             pipe,
             kConnectLimitS,
             std::to_string(impl->soffice.pid())};
  py.env_unset = {"ZEDID_DOCPW"};
  py.env_set = platform::utf8_locale_env();
  py.env_set.insert(py.env_set.end(), temp_env.begin(), temp_env.end());
  py.die_with_parent = true;
  py.stdin_mode = platform::Stdio::kPipe;
  py.stdout_mode = platform::Stdio::kPipe;
  auto bridge = platform::spawn(py);
  if (!bridge) return util::make_error("LibreOffice 無法啟動", bridge.error().detail);
  impl->bridge = std::move(bridge.value());

  std::unique_ptr<UnoSession> session(new UnoSession(std::move(impl)));
  // LibreOffice's pipes are noted as soon as it listens on them, and once
  // more when the bridge is connected: should this process be killed with
  // it, a later conversion removes them.
  Impl& im = *session->impl_;
  size_t noted = 0;
  auto note_pipes = [&] {
    if (getpgrp() != getpid()) return;
    const auto pipes = libreoffice_pipes_of_group(getpgrp());
    if (pipes.size() > noted) record_libreoffice_pipes(im.profile, pipes);
    noted = std::max(noted, pipes.size());
  };
  util::Result<std::string> ready = util::make_error("LibreOffice 無法連線");
  for (;;) {
    ready = im.read_line(std::chrono::steady_clock::now() + kNotePipesEvery);
    if (ready || ready.error().text != kNoAnswer) break;
    if (noted < 2) note_pipes();
  }
  auto answer = nlohmann::json::parse(ready ? *ready : std::string(), nullptr, false);
  if (ready && !answer.is_discarded() && answer.value("ok", false)) {
    note_pipes();
    return session;
  }
  // The bridge gives up at once when soffice has ended: a crashed start.
  const auto ended = session->impl_->soffice.wait_for(std::chrono::milliseconds(500));
  crashed = !ended.timed_out;
  if (!ready) return ready.error();
  return util::make_error(answer.is_object() ? answer.value("error", "LibreOffice 無法連線")
                                             : "LibreOffice 無法連線");
}

util::Result<nlohmann::json> UnoSession::request(const nlohmann::json& message) {
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!impl_->write_line(line)) return util::make_error("LibreOffice 意外結束");
  auto text = impl_->read_line();
  if (!text) return text.error();
  auto answer = nlohmann::json::parse(*text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return util::make_error("LibreOffice 意外結束");
  if (!answer.value("ok", false))
    return util::make_error(answer.value("error", "LibreOffice 轉檔失敗"));
  return answer;
}

}  // namespace office
