#include "agent/watch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/notices.h"
#include "config/app_config.h"
#include "config/free_names.h"
#include "config/output_naming.h"
#include "config/output_options.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_messages.h"
#include "office/office_convert.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/session_state.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/file_kinds.h"
#include "util/os_error.h"
#include "util/result.h"
#include "util/result_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/white_space.h"
#include "web/browser_convert.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassInterval = 3s;
constexpr auto kPoll = 100ms;
constexpr int kOfficeTimeoutS = 180;
constexpr int kBrowserTimeoutS = 120;

// How long a --watchone child gets to end its converters when asked.
constexpr auto kChildEndGrace = 3s;

const char kDoneFolder[] = "已轉檔";
const char kFailedFolder[] = "轉檔失敗";

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// No other process has the file open: a write lease is granted only then.
// Where leases are refused (another owner, a network file system) the
// unchanged stamp has to do.
bool nobody_else_has_it_open(const fs::path& file) {
  util::UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  bool free = true;
  if (fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN || errno == EBUSY) {
    free = false;
  }
  return free;
}

// The pieces of a source name: stem and extension as written.
std::pair<std::string, std::string> split_name(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

util::Status copy_pdf_source(int source_fd, const fs::path& target) {
  std::string bytes;
  if (int err = util::read_all(source_fd, bytes); err != 0)
    return util::make_error("讀不到檔案：" + util::os_error_text(err));
  auto written = platform::replace_file_whole(target, bytes);
  if (!written) return util::prefixed_error(written.error(), "讀不到檔案：");
  return util::Ok{};
}

// Convert, count pages, name, run the pipeline. The output path or the message.
util::Result<fs::path> convert_one(const fs::path& source, const fs::path& temp_pdf) {
  const config::AppConfig cfg = config::load_config();
  // Opened without following links: a link planted in a shared watch folder
  // must not turn a private file into a PDF.
  util::UniqueFd fd(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) return util::make_error("讀不到檔案：" + util::os_error_text(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return util::make_error("讀不到檔案：" + util::os_error_text(EINVAL));

  util::Status converted = util::Ok{};
  const std::string name = source.filename().string();
  if (util::is_office_file(name) != util::OfficeKind::kNone) {
    office::ConvertOptions o;
    o.fit = cfg.fit_wide ? 1 : 0;
    o.sheets = cfg.sheets;
    converted = office::convert_office_document(source, temp_pdf, o, kOfficeTimeoutS);
    if (!converted && util::needs_password(converted.error()))
      converted = util::make_error("有密碼，請手動拖進視窗轉");
  } else if (util::is_browser_kind(name)) {
    converted = web::convert_with_browser(source, temp_pdf, kBrowserTimeoutS);
  } else if (util::ascii_lower(util::extension_of(name).value_or("")) == "pdf") {
    converted = copy_pdf_source(fd.get(), temp_pdf);
  } else {
    converted = util::make_error("不支援的檔案格式");
  }
  fd.reset();
  if (!converted) return converted.error();

  uint32_t pages = 0;
  {
    auto doc = engine::open_pdf_file(temp_pdf);
    if (!doc) return doc.error();
    pages = engine::page_count(*doc);
  }

  std::error_code ec;
  fs::create_directories(cfg.watch_out, ec);
  if (ec || !fs::is_directory(cfg.watch_out))
    return util::make_error("輸出資料夾無法使用：" +
                            util::os_error_text(ec ? ec.value() : ENOTDIR));

  auto named = config::name_output(cfg.watch_out, cfg.rule, split_name(source).first);
  if (!named) return named.error();

  config::OutputOptions options = cfg.watch_opts ? cfg.options : config::default_output_options();
  options.page_range.clear();
  options.doc_label = named->document_name;
  options.orient = cfg.watch_orient;

  std::vector<config::PageRef> refs;
  for (uint32_t i = 0; i < pages; ++i) refs.push_back({temp_pdf, i, 0});
  std::vector<std::string> warnings;
  auto written = engine::run_output_pipeline_plain(refs, options, named->file, &warnings);
  engine::log_pipeline_warnings(warnings, named->file.path());
  if (!written) return written.error();
  config::add_recent_outputs({*written});
  return *written;
}

// Asks a --watchone child to end (it ends its converters' groups first),
// then kills what is left of its group.
void end_watchone_child(platform::Child& child) {
  kill(child.pid(), SIGTERM);
  (void)child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kChildEndGrace));
  kill(-child.pid(), SIGKILL);
}

// The --watchone child's end, from a signal handler: raw system calls only,
// no allocation.

// The working PDF of the conversion in progress, removed when ended.
char g_temp_pdf[PATH_MAX] = {};

struct KernelDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

// Parses a decimal number at p (stopping at end or a non-digit); -1 if none.
long parse_number(const char*& p, const char* end) {
  if (p >= end || *p < '0' || *p > '9') return -1;
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}

// Every converter this process started leads a process group of its own
// (LibreOffice, its soffice.bin and the UNO bridge; the browser and its
// helpers): each such group of a child of ours is killed, with the child.
void end_children_groups() {
  const long self = getpid();
  const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const KernelDirent64*>(entries + at);
      at += e->reclen;
      const char* name = e->name;
      const char* name_end = name + strlen(name);
      const long pid = parse_number(name, name_end);
      if (pid <= 0 || name != name_end || pid == self) continue;
      char path[40] = "/proc/";
      size_t len = 6;
      for (const char* c = e->name; *c && len < sizeof path - 6; ++c) path[len++] = *c;
      memcpy(path + len, "/stat", 6);
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t got = read(fd, stat, sizeof stat);
      close(fd);
      if (got <= 0) continue;
      // After "pid (comm)": " state ppid pgrp"; comm may hold blanks and ")".
      const char* end = stat + got;
      const char* p = end;
      while (p > stat && p[-1] != ')') --p;  // p: just past the last ")"
      if (p == stat || end - p < 4 || p[0] != ' ' || p[2] != ' ') continue;
      p += 3;  // past " X "
      const long ppid = parse_number(p, end);
      if (ppid != self || p >= end || *p != ' ') continue;
      ++p;
      const long pgrp = parse_number(p, end);
      if (pgrp == pid) kill(static_cast<pid_t>(-pid), SIGKILL);
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  close(dir);
}

void end_watchone_on_signal(int signal_number) {
  end_children_groups();
  if (g_temp_pdf[0]) unlink(g_temp_pdf);
  // Whatever else runs in the group this child leads (never a shell's).
  if (getpgrp() == getpid()) kill(0, SIGKILL);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Ended from outside, or its agent gone (killed, crashed): the conversion
// ends here with everything it started, so a restarted agent converting the
// same file again finds no earlier conversion still writing its output.
void end_with_the_agent() {
  struct sigaction action {};
  action.sa_handler = end_watchone_on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &action, nullptr);
  // The agent starts the child dying with it (a kill it cannot catch); a
  // catchable signal instead lets it take its converters along.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace

WatchHooks default_watch_hooks() {
  WatchHooks h;
  h.load_config = [] { return config::load_config(); };
  h.session_active = &platform::session_active;
  h.notice = [](std::string_view title, std::string_view body, const fs::path& click) {
    post_agent_notice(title, body, click);
  };
  h.program = platform::own_executable_path();
  return h;
}

bool same_folder_by_components(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool watch_folders_usable(std::string_view watch_in, std::string_view watch_out) {
  // Both absolute: a relative folder would depend on where the agent started.
  if (watch_in.empty() || watch_in.front() != '/' || watch_out.empty() || watch_out.front() != '/')
    return false;
  std::error_code ec;
  if (!fs::is_directory(fs::path(watch_in), ec)) return false;
  return !same_folder_by_components(watch_in, watch_out);
}

bool is_watch_candidate(std::string_view file_name) {
  const std::string lower = util::ascii_lower(file_name);
  if (lower.starts_with("~$") || lower.starts_with(".")) return false;
  for (const char* tail : {".tmp", ".crdownload", ".part", ".partial", ".download"})
    if (lower.ends_with(tail)) return false;
  if (util::ascii_lower(util::extension_of(file_name).value_or("")) == "pdf") return true;
  return util::is_office_file(file_name) != util::OfficeKind::kNone ||
         util::is_browser_kind(file_name);
}

void WatchFolder::run_pass(const std::atomic<bool>& stop) {
  const config::AppConfig cfg = hooks_.load_config();
  const std::string watch_in(util::trim_white_space(cfg.watch_in));
  const std::string watch_out(util::trim_white_space(cfg.watch_out));
  if (!cfg.watch_on || !watch_folders_usable(watch_in, watch_out) || !hooks_.session_active()) {
    stamps_.clear();
    return;
  }
  DIR* dir = opendir(watch_in.c_str());
  if (!dir) {
    stamps_.clear();
    return;
  }
  std::vector<std::pair<fs::path, WatchFileStamp>> listed;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path file = fs::path(watch_in) / name;
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // folders, links
    if (!is_watch_candidate(name)) continue;
    listed.push_back({file,
                      {static_cast<uint64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}});
  }
  closedir(dir);

  std::map<fs::path, WatchFileStamp> next;
  std::map<fs::path, WatchFileStamp> still_stranded;
  for (const auto& [file, stamp] : listed) {
    if (stop) break;
    if (auto s = stranded_.find(file); s != stranded_.end() && s->second == stamp) {
      still_stranded.insert(*s);  // already converted; unchanged since
      continue;
    }
    auto prev = stamps_.find(file);
    if (prev != stamps_.end() && prev->second == stamp && nobody_else_has_it_open(file)) {
      convert_taken(watch_in, file, stamp, stop);
      continue;
    }
    next[file] = stamp;
  }
  for (auto& [file, stamp] : stranded_)
    if (fs::exists(file) && !still_stranded.count(file) && !next.count(file))
      still_stranded[file] = stamp;
  stamps_ = std::move(next);
  stranded_ = std::move(still_stranded);
}

void WatchFolder::convert_taken(const fs::path& watch_in, const fs::path& file,
                                const WatchFileStamp& stamp, const std::atomic<bool>& stop) {
  const fs::path result = util::new_work_file_path("txt");
  platform::SpawnOptions o;
  o.argv = {hooks_.program.string(), "--watchone", file.string(), result.string()};
  o.new_process_group = true;  // so a kill reaches the converters too
  o.die_with_parent = true;    // an agent that is gone converts nothing more
  bool cut_short_by_exit = false;
  if (auto started = platform::spawn(o)) {
    platform::Child child = std::move(started.value());
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stop_seen;
    while (!child.poll()) {
      const auto now = std::chrono::steady_clock::now();
      if (stop && !stop_seen) stop_seen = now;
      if (stop_seen && now - *stop_seen > hooks_.stop_grace) {
        end_watchone_child(child);
        cut_short_by_exit = true;
        break;
      }
      if (now - start > hooks_.child_limit) {
        end_watchone_child(child);  // leaves no result: "轉檔程序意外結束"
        break;
      }
      std::this_thread::sleep_for(kPoll);
    }
  }
  const util::SavedFileResult r = util::read_watch_result(result);
  util::discard_result_file(result);
  // The agent is closing: the source stays for its next start.
  if (cut_short_by_exit) return;

  const fs::path sub = fs::path(watch_in) / (r.ok ? kDoneFolder : kFailedFolder);
  std::error_code ec;
  fs::create_directories(sub, ec);
  const auto [stem, ext] = split_name(file);
  auto moved = config::place_unique_output(file, sub, stem, ext);
  if (!moved) stranded_[file] = stamp;  // never converted again until it changes

  if (r.ok) {
    hooks_.notice("監看資料夾：已轉成 PDF（點這裡跳到檔案位置）", r.text, fs::path(r.text));
  } else {
    hooks_.notice("監看資料夾：轉檔失敗",
                  file.filename().string() + "：" + r.text + "（原檔移到「轉檔失敗」）", {});
  }
}

void run_watch_folder(WatchHooks hooks, const std::atomic<bool>& stop) {
  WatchFolder folder(std::move(hooks));
  while (!stop) {
    for (auto slept = 0ms; slept < kPassInterval && !stop; slept += kPoll)
      std::this_thread::sleep_for(kPoll);
    if (stop) break;
    folder.run_pass(stop);
  }
}

int watchone(const fs::path& source, const fs::path& result_file) {
  const fs::path temp_pdf = util::new_work_file_path("pdf");
  if (temp_pdf.native().size() < sizeof g_temp_pdf)
    memcpy(g_temp_pdf, temp_pdf.c_str(), temp_pdf.native().size() + 1);
  end_with_the_agent();
  auto out = convert_one(source, temp_pdf);
  std::error_code ec;
  fs::remove(temp_pdf, ec);
  if (!out) {
    util::write_result_file(result_file, util::result_error_text(out.error().text));
    return 1;
  }
  util::write_result_file(result_file, util::result_ok_text(*out));
  return 0;
}

}  // namespace agent
