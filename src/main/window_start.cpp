/*
 * Prepares everything the window mode needs before a window exists. parse_window_args turns argv
 * into a StartRequest. A second instance hands its files to the running one by writing them as
 * LF-joined text into work, then renaming that file into inbox as .req. A closing window releases
 * its lock first and only then checks the inbox, so a request placed in between still finds a
 * window. The file also clears leftover .conv files and derives the title from the executable's
 * modification time.
 */
#include "main/window_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace mainentry {

namespace fs = std::filesystem;

namespace {

// absolute() without "." and empty components. ".." stays: collapsing it
// lexically is wrong when the part before it is a symbolic link.
fs::path make_absolute(const std::string& arg) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(arg), ec);
  // If the absolute form cannot be built, the argument is kept as given, possibly still relative.
  if (ec) return fs::path(arg);
  fs::path out;
  // Iterating a path yields the root and then each component; /home/u/./a/ gives /, home, u, ., a
  // and an empty last part, so out becomes /home/u/a.
  for (const auto& part : abs) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

config::StartRequest parse_window_args(const std::vector<std::string>& args) {
  config::StartRequest req;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--shot") {
      if (i + 1 < args.size()) {
        req.shot = args[++i];
      } else {
        req.shot.reset();
      }
    } else if (a == "--show") {
      // Passed by the agent when it opens the window; nothing to do.
    } else if (a == "--set") {
      // A --set at the very end is dropped. Otherwise the next word is always consumed as its
      // value, even if it starts with --.
      if (i + 1 >= args.size()) continue;
      const std::string& kv = args[++i];
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      // The split is at the first "=": a=b=c gives key a and value b=c, and =x gives an empty key.
      req.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a.empty()) {
      req.files.emplace_back();
    } else {
      req.files.push_back(make_absolute(a));
    }
  }
  return req;
}

std::string request_file_text(const std::vector<fs::path>& files, std::vector<fs::path>* skipped) {
  std::string text;
  bool first = true;
  for (const auto& f : files) {
    const std::string& s = f.native();
    // A line break inside a path would turn it into several lines of the request; a/b followed by
    // LF and c would read as two paths.
    if (s.find_first_of("\r\n") != std::string::npos) {
      if (skipped) skipped->push_back(f);
      continue;
    }
    // The separator goes before every kept path except the first, so the text never ends in LF and
    // a skipped path leaves no blank line.
    if (!first) text += '\n';
    text += s;
    first = false;
  }
  return text;
}

std::optional<fs::path> hand_over_to_running_window(const std::vector<fs::path>& files) {
  std::vector<fs::path> skipped;
  std::string text = request_file_text(files, &skipped);
  for (const auto& s : skipped) {
    util::append_log("略過含換行字元的路徑：" + s.native());
  }
  fs::path tmp = util::new_work_file_path("tmp");
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and 0600 gives
  // access to the owner alone.
  util::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    util::append_log("無法寫入交接檔案：" + tmp.native() + " " + util::os_error_text(errno));
    return std::nullopt;
  }
  bool ok = util::write_all(fd.get(), text);
  // errno is saved right after the write, before close can overwrite it.
  int werr = errno;
  // A close error counts only when the write succeeded, so the error that is logged is the first
  // one that happened.
  if (int err = fd.close(); err != 0 && ok) {
    ok = false;
    werr = err;
  }
  if (!ok) {
    util::append_log("無法寫入交接檔案：" + tmp.native() + " " + util::os_error_text(werr));
    // The partial file is removed so no truncated list stays in work.
    unlink(tmp.c_str());
    return std::nullopt;
  }
  fs::path inbox = util::data_subfolder("inbox").path;
  // The request keeps the temporary file's stem: work/abc.tmp becomes inbox/abc.req. Because
  // rename is atomic, a reader never sees a half-written .req.
  fs::path req = inbox / tmp.filename();
  req.replace_extension(".req");
  if (rename(tmp.c_str(), req.c_str()) != 0) {
    // The temporary file stays in work until the seven-day clean-up.
    util::append_log("無法把交接檔案移進 inbox：" + req.native() + " " +
                     util::os_error_text(errno));
    return std::nullopt;
  }
  return req;
}

bool inbox_has_requests(const fs::path& inbox) {
  std::error_code ec;
  // Any error, on opening or on advancing, ends the scan as if no request were there.
  fs::directory_iterator it(inbox, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".req") return true;
  return false;
}

bool give_up_hand_overs(const std::function<void()>& release,
                        const std::function<void()>& start_window) {
  release();
  // Read after the release: a sender that still saw the lock held has
  // placed its request by now.
  if (!inbox_has_requests(util::data_subfolder("inbox").path)) return false;
  util::append_log("關閉中收到交接的檔案，開啟新視窗接手");
  // Returns true once a start was attempted; start_window_process only logs a failure to start.
  start_window();
  return true;
}

void start_window_process() {
  platform::SpawnOptions o;
  // --show is ignored by parse_window_args, so the new window starts with an empty file list.
  o.argv = {platform::own_executable_path().string(), "--show"};
  if (auto started = platform::start_detached(o); !started)
    util::append_log("無法開啟新視窗：" + started.error().text);
}

void delete_inbox_conv_files(const fs::path& inbox) {
  std::error_code ec;
  fs::directory_iterator it(inbox, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    // An error while advancing stops the clean-up, and the entries not yet reached stay.
    if (ec) break;
    const fs::path& p = it->path();
    // path::extension() gives "" for ".conv" (a name that starts with its only dot).
    if (p.extension() != ".conv") continue;
    std::error_code fe;
    // Non-regular entries named *.conv are left alone, and removal errors are ignored.
    if (!it->is_regular_file(fe) || fe) continue;
    fs::remove(p, fe);
  }
}

std::string window_title_for(const fs::path& exe) {
  std::string title = "Quorvel-PDF虛擬印表機";
  struct stat st {};
  // An empty path, or a stat that fails, gives the bare title.
  if (exe.empty() || stat(exe.c_str(), &st) != 0) return title;
  std::tm local{};
  if (!localtime_r(&st.st_mtime, &local)) return title;
  char date[64];
  // The fields are printed unpadded, so month 3 and day 5 appear as -3-5.
  std::snprintf(date, sizeof date, "%d-%d-%d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return title + "　更新:" + date;
}

std::string window_title() { return window_title_for(platform::own_executable_path()); }

}  // namespace mainentry
