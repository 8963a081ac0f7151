/*
 * Brings files into the window. scan_inbox reads the inbox folder: new PDFs go to the document
 * loader, and each request file adds the paths it lists through add_files. add_files sorts its
 * inputs into three groups. Convertible files start one conversion job, printable ones are sent
 * through the window's own printer, and the rest are reported as unsupported. DocumentsState's
 * taken_files, pending_loads and running_conversions record what was handed to jobs.
 */
#include "app/documents/intake.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

#include "app/app_state.h"
#include "app/documents/documents_state.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/printer_ports.h"
#include "config/shared_types.h"
#include "office/office_convert.h"
#include "platform/file_ops.h"
#include "printers/virtual_printers.h"
#include "util/file_kinds.h"
#include "util/log.h"
#include "util/result.h"
#include "util/text_fill.h"
#include "util/utf8.h"

namespace app {

namespace {

// This uses plain byte order of the native strings, so listings come out in the same order
// whatever order the file system returns.
bool native_less(const fs::path& a, const fs::path& b) { return a.native() < b.native(); }

// The extension by the inbox rule (after the last ".", not a leading one).
std::optional<std::string> extension(const fs::path& p) {
  return util::extension_of(p.filename().native());
}

std::vector<fs::path> sorted_listing(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened gives an empty list. An error partway through the listing keeps
  // what was read so far.
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), native_less);
  return out;
}

// A request file is a list of paths: far below this.
constexpr size_t kRequestMaxBytes = size_t{1} << 20;

// A request file's text. Only a regular file is read (a FIFO would block the
// window, a link to a device fill its memory); anything else, or a file over
// the limit, is logged and gives no paths.
std::string read_request(const fs::path& p) {
  auto read = platform::read_regular_file(p, kRequestMaxBytes, platform::LinkRule::kRefuse);
  if (!read) {
    util::append_log("收件匣裡的 " + p.filename().string() + " 不是一般檔案，已略過");
    return {};
  }
  // A file over the 1 MiB limit is dropped whole rather than read in part.
  if (read->cut) {
    util::append_log("收件匣裡的 " + p.filename().string() + " 太大，已略過");
    return {};
  }
  return std::move(read->bytes);
}

// A received PDF must be a regular file of its own, not a link or a FIFO.
bool is_plain_file(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link to a PDF does not count as a regular file here.
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_executable_bit(const fs::path& p) {
  struct stat st {};
  // stat follows links, and a file that cannot be examined counts as not executable. An executable
  // bit for the owner, the group or others is enough.
  if (::stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string join_names(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += "、";
    out += f.filename().string();
  }
  return out;
}

constexpr std::array<const char*, 35> kSupportedExtensions = {
    "docx",  "doc",   "rtf", "xlsx",  "xls", "xlsm", "csv",  "pptx", "ppt", "pdf", "html", "htm",
    "xhtml", "shtml", "mht", "mhtml", "jpg", "jpeg", "jfif", "png",  "gif", "bmp", "webp", "avif",
    "svg",   "txt",   "log", "md",    "ini", "json", "xml",  "yaml", "yml", "cfg", "nfo"};

}  // namespace

std::vector<fs::path> parse_request_lines(const std::string& bytes) {
  std::vector<fs::path> out;
  // Text that is not valid UTF-8 gives no paths at all.
  if (!util::is_valid_utf8(bytes)) return out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines may end in "\n" or "\r\n", and blank lines are skipped: "a.pdf\r\n\r\nb.docx" gives
    // a.pdf and b.docx.
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

bool is_refused_kind(const fs::path& path) {
  static const std::array<const char*, 19> kRefused = {
      "exe", "com", "bat", "cmd", "lnk", "msi", "scr", "ps1", "vbs", "js",
      // Programs and installers of this system.
      "sh", "desktop", "appimage", "run", "bin", "deb", "jar", "py", "pl"};
  auto ext = extension(path);
  // A file without an extension is not refused here; add_files rejects it for having no extension.
  if (!ext) return false;
  // The extension is compared in lower case, so "RUN.SH" is refused just like "run.sh".
  std::string e = util::ascii_lower(*ext);
  return std::any_of(kRefused.begin(), kRefused.end(), [&](const char* r) { return e == r; });
}

std::optional<fs::path> next_convertible_entry(fs::directory_iterator& it) {
  std::error_code ec;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    fs::path p = it->path();
    if (util::is_convertible_input(p.native())) {
      // The iterator is moved past the entry before the entry is returned, so the next call
      // continues after it. An error during that step sets the iterator to the end, so the
      // caller's loop stops.
      it.increment(ec);
      if (ec) it = fs::directory_iterator();
      return p;
    }
  }
  return std::nullopt;
}

void scan_inbox(AppState& s, Services& sv) {
  fs::path dir = sv.inbox_folder();
  if (dir.empty()) return;
  std::vector<fs::path> new_pdfs;
  std::vector<fs::path> requested;
  for (const auto& p : sorted_listing(dir)) {
    auto ext = extension(p);
    if (!ext) continue;
    if (*ext == "pdf") {
      // A PDF is marked taken before it is checked, so a rejected one is logged only once and
      // later scans ignore it.
      if (!s.docs.taken_files.insert(p).second) continue;
      if (is_plain_file(p))
        new_pdfs.push_back(p);
      else
        util::append_log("收件匣裡的 " + p.filename().string() + " 不是一般檔案，已略過");
    } else if (*ext == "req") {
      for (auto& line : parse_request_lines(read_request(p))) requested.push_back(std::move(line));
      std::error_code ec;
      // The request file is removed even when it gave no paths, so the next scan does not read it
      // again.
      fs::remove(p, ec);
      if (sv.restore_and_focus) sv.restore_and_focus();
    }
  }
  if (!new_pdfs.empty()) {
    // The count rises by the number of files handed over, and LoadsDone lowers it again.
    s.docs.pending_loads += new_pdfs.size();
    sv.start_document_loader(std::move(new_pdfs), JobLink{s.event_sender, s.repaint});
  }
  // This runs even when no paths were requested; add_files then starts nothing.
  add_files(s, sv, requested);
}

void add_files(AppState& s, Services& sv, const std::vector<fs::path>& files) {
  std::vector<fs::path> convertible, printable;
  for (const auto& p : files) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
      // Only the folder's own entries are read, not the contents of its subfolders, and only
      // convertible ones are kept. The rest are skipped without a message.
      if (!ec) {
        while (auto next = next_convertible_entry(it)) found.push_back(std::move(*next));
      }
      std::sort(found.begin(), found.end(), native_less);
      convertible.insert(convertible.end(), found.begin(), found.end());
    } else if (util::is_convertible_input(p.native())) {
      convertible.push_back(p);
    } else if (fs::exists(p, ec) && extension(p) && !is_refused_kind(p) && !has_executable_bit(p) &&
               sv.can_print(p)) {
      printable.push_back(p);
    } else {
      s.status.push_failure(util::fill("不支援：{}", p.filename().string()));
    }
  }

  if (!printable.empty()) {
    std::optional<std::string> queue;
    for (const auto& printer : sv.list_printers()) {
      // The window's own virtual printer is found by its name and its main port, and the files are
      // sent to its queue.
      if (printer.name == "Quorvel PDF" &&
          printer.port_name == printers::own_port_name(config::kMainPort)) {
        queue = printer.queue;
        break;
      }
    }
    if (queue) {
      if (!sv.agent_running()) sv.start_agent_process();
      s.status.push_success(
          util::fill("已交給原本的程式列印：{}（印好會自動加進來）", join_names(printable)));
      sv.start_print_with_own_program(PrintRequest{*queue, std::move(printable)},
                                      JobLink{s.event_sender, s.repaint});
    } else {
      // Without that printer, the printable files are dropped with a single failure message.
      s.status.push_failure(kMissingPrinterText);
    }
  }

  // Names that start with "~$" are dropped before converting.
  std::erase_if(convertible,
                [](const fs::path& p) { return p.filename().native().starts_with("~$"); });
  start_conversion_job(s, sv, std::move(convertible), {});
}

void start_conversion_job(AppState& s, Services& sv, std::vector<fs::path> files,
                          std::string password) {
  // An empty list starts no job and does not raise the running count.
  if (files.empty()) return;
  // on_conversion_done lowers this count again.
  ++s.docs.running_conversions;
  ConversionRequest req;
  req.files = std::move(files);
  req.options.range = s.options.excel_sheets_text;
  req.options.password = std::move(password);
  req.options.fit = s.config.fit_wide ? 1 : 0;
  req.options.sheets = s.config.sheets;
  sv.start_conversion_job(std::move(req), JobLink{s.event_sender, s.repaint});
}

DialogRequest add_files_dialog_request() {
  DialogRequest r;
  r.purpose = DialogPurpose::kAddFiles;
  r.kind = DialogKind::kOpenFiles;
  r.multiple = true;
  r.filters.push_back(DialogFilter{
      "支援的檔案",
      std::vector<std::string>(kSupportedExtensions.begin(), kSupportedExtensions.end())});
  // The second filter matches every file, because anything printable can be added too.
  r.filters.push_back(DialogFilter{"所有檔案（能列印的都可以）", {"*"}});
  return r;
}

}  // namespace app
