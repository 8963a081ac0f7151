#include "office/libreoffice.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "office/office_discovery.h"
#include "platform/file_ops.h"
#include "platform/file_url.h"
#include "platform/process.h"
#include "platform/utf8_locale.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/pdf_tail.h"
#include "util/stale_work_files.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace office {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;

std::string setting(const char* path, const char* name, const char* value) {
  return std::string("<item oor:path=\"") + path + "\"><prop oor:name=\"" + name +
         "\" oor:op=\"fuse\"><value>" + value + "</value></prop></item>\n";
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

struct ProcessState {
  pid_t group = 0;
  bool ended = false;  // its files are closed; only its reaping waits
};

// Threads of the process that still exist: a killed process's first thread
// turns zombie while the others are still ending, holding its files.
size_t thread_count(const std::string& pid) {
  size_t n = 0;
  if (DIR* dir = opendir(("/proc/" + pid + "/task").c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// The process group and state of /proc/<pid>, from its stat line.
std::optional<ProcessState> state_of(const std::string& pid) {
  auto stat = platform::read_file("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  // After "pid (comm) ": state, ppid, pgrp; comm may hold blanks and brackets.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0;
  if (!(fields >> state >> ppid >> pgrp)) return std::nullopt;
  return ProcessState{static_cast<pid_t>(pgrp), state == "Z" && thread_count(pid) <= 1};
}

std::optional<pid_t> group_of(const std::string& pid) {
  auto s = state_of(pid);
  if (!s) return std::nullopt;
  return s->group;
}

// The inodes of the sockets a process holds ("socket:[N]" descriptors).
void add_socket_inodes(const std::string& pid, std::set<std::string>& inodes) {
  const std::string fd_dir = "/proc/" + pid + "/fd";
  DIR* dir = opendir(fd_dir.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char target[64];
    const std::string link = fd_dir + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view t(target, static_cast<size_t>(n));
    if (t.starts_with("socket:[") && t.ends_with("]"))
      inodes.insert(std::string(t.substr(8, t.size() - 9)));
  }
  closedir(dir);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> libreoffice_temp_env(const fs::path& profile) {
  const fs::path temp = profile / "tmp";
  (void)util::make_private_dirs(temp);
  return {{"TMPDIR", temp.string()}, {"TMP", temp.string()}, {"TEMP", temp.string()}};
}

bool group_still_runs(pid_t group) {
  bool runs = false;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const std::string pid = e->d_name;
      if (!all_digits(pid)) continue;
      const auto s = state_of(pid);
      if (s && s->group == group && !s->ended) {
        runs = true;
        break;
      }
    }
    closedir(dir);
  }
  return runs;
}

std::vector<fs::path> libreoffice_pipes_of_group(pid_t group) {
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const std::string pid = e->d_name;
      if (all_digits(pid) && group_of(pid) == group) add_socket_inodes(pid, inodes);
    }
    closedir(dir);
  }
  std::vector<fs::path> pipes;
  if (inodes.empty()) return pipes;
  // "Num RefCount Protocol Flags Type St Inode Path", one socket a line.
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    if (!(f >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
    if (!inodes.count(inode) || path.empty() || path.front() != '/') continue;
    // A listening socket's accepted connections show its path too.
    if (fs::path(path).filename().string().starts_with("OSL_PIPE_") &&
        std::find(pipes.begin(), pipes.end(), fs::path(path)) == pipes.end())
      pipes.emplace_back(path);
  }
  return pipes;
}

void remove_libreoffice_pipes(const std::vector<fs::path>& pipes) {
  for (const fs::path& p : pipes) {
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(p.c_str());
  }
}

void record_libreoffice_pipes(const fs::path& profile, const std::vector<fs::path>& pipes) {
  std::string text;
  std::set<std::string> noted;
  if (auto before = platform::read_file(profile / "pipes")) {
    std::istringstream lines(*before);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && noted.insert(line).second) text += line + "\n";
  }
  for (const fs::path& p : pipes)
    if (noted.insert(p.string()).second) text += p.string() + "\n";
  (void)platform::replace_file_whole(profile / "pipes", text);
}

namespace {

// LibreOffice's pipes live in /tmp, or in /var/tmp when /tmp cannot be
// written, as "OSL_PIPE_<uid>_<name>".
fs::path libreoffice_pipe_folder() { return access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp"; }

std::string libreoffice_pipe_prefix() { return "OSL_PIPE_" + std::to_string(getuid()) + "_"; }

// The pipes noted in a profile ("pipes"): only LibreOffice's own kind of name.
std::vector<fs::path> noted_pipes(const fs::path& profile) {
  std::vector<fs::path> pipes;
  if (auto noted = platform::read_file(profile / "pipes")) {
    std::istringstream lines(*noted);
    for (std::string line; std::getline(lines, line);) {
      const fs::path pipe = line;
      if (pipe.is_absolute() && pipe.filename().string().starts_with("OSL_PIPE_"))
        pipes.push_back(pipe);
    }
  }
  return pipes;
}

}  // namespace

void remove_noted_libreoffice_pipes(const fs::path& profile) {
  remove_libreoffice_pipes(noted_pipes(profile));
}

std::vector<fs::path> libreoffice_pipes_for(const std::string& profile_url,
                                            const std::string& accept_pipe) {
  const fs::path folder = libreoffice_pipe_folder();
  const std::string prefix = libreoffice_pipe_prefix();
  // The single-office pipe: "SingleOfficeIPC_" and the MD5 digest of the
  // URL's UTF-16 code units as they lie in memory, each byte in hex without
  // a leading zero.
  std::string digest;
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(profile_url.data(), static_cast<glong>(profile_url.size()),
                                     nullptr, &units, nullptr);
  if (utf16) {
    GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(md5, reinterpret_cast<const guchar*>(utf16),
                      static_cast<gssize>(units * sizeof(gunichar2)));
    guint8 bytes[16];
    gsize size = sizeof bytes;
    g_checksum_get_digest(md5, bytes, &size);
    g_checksum_free(md5);
    g_free(utf16);
    char hex[3];
    for (gsize i = 0; i < size; ++i) {
      std::snprintf(hex, sizeof hex, "%x", bytes[i]);
      digest += hex;
    }
  }
  std::vector<fs::path> pipes;
  if (!digest.empty()) pipes.push_back(folder / (prefix + "SingleOfficeIPC_" + digest));
  if (!accept_pipe.empty()) pipes.push_back(folder / (prefix + accept_pipe));
  return pipes;
}

namespace {

// A socket nobody listens on: a connection is refused.
bool abandoned_socket(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
  util::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
         errno == ECONNREFUSED;
}

// The UNO pipes of conversions whose process is gone: named after it, they
// are ours to sweep even when no profile notes them any more.
void remove_dead_uno_pipes() {
  const std::string prefix = libreoffice_pipe_prefix() + "quorvel_uno_";
  std::error_code ec;
  for (auto it = fs::directory_iterator(libreoffice_pipe_folder(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::string_view pid = rest.substr(0, rest.find('_'));
    if (!all_digits(pid) || pid.size() > 9) continue;
    if (util::process_exists(static_cast<pid_t>(std::stol(std::string(pid))))) continue;
    if (abandoned_socket(it->path())) remove_libreoffice_pipes({it->path()});
  }
}

}  // namespace

size_t remove_dead_libreoffice_leftovers(const std::vector<fs::path>& folders,
                                         const std::vector<std::string>& extensions) {
  size_t removed = 0;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const fs::path p = it->path();
      const std::string ext = p.extension().string();
      if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      const auto owner = util::work_file_owner(p.filename().native());
      if (!owner || util::process_exists(*owner)) continue;
      const std::vector<fs::path> pipes = noted_pipes(p);
      // A LibreOffice of it still answering (not yet ended, or not ours):
      // the folder and its note wait for a later sweep.
      bool answering = false;
      for (const fs::path& pipe : pipes) {
        struct stat st {};
        answering |=
            lstat(pipe.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !abandoned_socket(pipe);
      }
      if (answering) continue;
      remove_libreoffice_pipes(pipes);
      fs::remove_all(p, ec);
      ec.clear();
      ++removed;
    }
  }
  remove_dead_uno_pipes();
  return removed;
}

std::optional<std::string> csv_filter_options(const fs::path& src) {
  if (util::ascii_lower(src.extension().string()) != ".csv") return std::nullopt;
  auto bytes = platform::read_file(src);
  const bool utf8 = !bytes || util::is_valid_utf8(*bytes);
  return std::string("44,34,") + (utf8 ? "76" : "57") + ",1";
}

std::string libreoffice_profile_settings() {
  const char* scripting = "/org.openoffice.Office.Common/Security/Scripting";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
         // Security level "very high" with macro execution switched off.
         setting(scripting, "MacroSecurityLevel", "3") +
         setting(scripting, "DisableMacrosExecution", "true") +
         // No images or links fetched from other hosts while loading.
         setting(scripting, "BlockUntrustedRefererLinks", "true") +
         // Links are never updated: Writer's "never" is 2, Calc's is 1.
         setting("/org.openoffice.Office.Writer/Content/Update", "Link", "2") +
         setting("/org.openoffice.Office.Calc/Content/Update", "Link", "1") + "</oor:items>\n";
}

util::Status convert_with_libreoffice(const fs::path& source, const fs::path& dest, int timeout_s) {
  auto soffice = find_soffice();
  if (!soffice) return util::make_error("未安裝 LibreOffice");

  std::error_code ec;
  const fs::path src = fs::absolute(source, ec);
  const fs::path out_dir = src.parent_path();
  // LibreOffice names its output after the source, with the last extension
  // replaced (or "pdf" added when there is none).
  fs::path expected = out_dir / src.filename();
  expected.replace_extension(".pdf");

  const auto lo_root = util::data_subfolder("lo");
  const fs::path profile = lo_root.path / util::new_work_file_path("prof").filename();
  if (auto err = util::make_private_dirs(profile / "user"))
    return util::make_error("LibreOffice 轉檔失敗", err.message());
  (void)platform::replace_file_whole(profile / "user" / "registrymodifications.xcu",
                                     libreoffice_profile_settings());

  const std::string profile_url = platform::to_file_url_path(profile);
  platform::SpawnOptions o;
  o.argv = {soffice->string(), "-env:UserInstallation=" + profile_url, "--headless", "--norestore"};
  if (auto options = csv_filter_options(src)) o.argv.push_back("--infilter=CSV:" + *options);
  for (const std::string& a : {std::string("--convert-to"), std::string("pdf"),
                               std::string("--outdir"), out_dir.string(), src.string()})
    o.argv.push_back(a);
  o.env_unset = {"ZEDID_DOCPW"};  // LibreOffice is never handed the password
  o.env_set = platform::utf8_locale_env();
  for (auto& kv : libreoffice_temp_env(profile)) o.env_set.push_back(std::move(kv));
  o.new_process_group = true;
  o.die_with_parent = true;
  // Noted before LibreOffice starts: this process killed at any moment, a
  // later conversion finds the pipe it leaves.
  record_libreoffice_pipes(profile, libreoffice_pipes_for(profile_url));
  auto started = platform::spawn(o);
  if (!started) {
    remove_tree(profile);
    return started.error();  // the detail stays in the log
  }
  platform::Child child = std::move(started.value());

  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(timeout_s);
  bool timed_out = false;
  bool pipes_noted = false;
  while (!child.poll()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
    // Once LibreOffice listens, its pipes are noted as they are (whatever
    // names it gave them): should this process be killed with it, a later
    // conversion removes what they left.
    if (!pipes_noted) {
      const auto pipes = libreoffice_pipes_of_group(child.pid());
      if (!pipes.empty()) record_libreoffice_pipes(profile, pipes);
      pipes_noted = !pipes.empty();
    }
  }
  if (timed_out) {
    const auto pipes = libreoffice_pipes_of_group(child.pid());
    child.kill_and_reap();
    remove_libreoffice_pipes(pipes);
    remove_noted_libreoffice_pipes(profile);
    fs::remove(expected, ec);  // a partial PDF must not be taken for a result later
    remove_tree(profile);
    return util::make_error("轉檔逾時");
  }

  // soffice.bin can outlive the launcher for a moment; nothing of the group
  // may keep the profile busy (the group id is not reused while it lives).
  const auto pipes = libreoffice_pipes_of_group(child.pid());
  kill(-child.pid(), SIGKILL);
  remove_libreoffice_pipes(pipes);
  // A soffice.bin killed from outside ended the launcher too, holding its
  // pipes no more: the profile's note still names them.
  remove_noted_libreoffice_pipes(profile);
  util::Status result = util::Ok{};
  if (!util::looks_like_complete_pdf(expected)) {
    result = util::make_error("LibreOffice 轉檔失敗");
  } else if (auto copied = util::copy_file_with_message(expected, dest); !copied) {
    result = copied.error().kind == util::ErrorKind::kDiskFull
                 ? copied.error()
                 : util::make_error("LibreOffice 轉檔失敗", copied.error().text);
  }
  fs::remove(expected, ec);
  remove_tree(profile);
  return result;
}

}  // namespace office
