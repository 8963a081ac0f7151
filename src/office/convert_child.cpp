/*
 * Runs one Office-to-PDF conversion in a child process and reports the outcome through a result
 * file. It reads the job from argv and an optional password from an inherited descriptor. It then
 * starts the application for the file's kind through an automation backend and drives Word, Excel
 * or PowerPoint through that application's own call sequence. Failures along the way become a
 * message, which finish turns into exit code 1. When exactly one new application process appears,
 * its id goes to a pid file, and outside signals can take the child's process group down with it.
 */
#include "office/convert_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "office/automation.h"
#include "office/office_discovery.h"
#include "platform/file_ops.h"
#include "util/env.h"
#include "util/file_kinds.h"
#include "util/page_ranges.h"
#include "util/result_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace office {
namespace {

using Args = std::vector<DispatchArg>;

// The result of a property set is ignored: a member the object lacks, or a value it refuses, does
// not stop the conversion.
void put(AutomationObject& obj, std::string_view member, DispatchArg value) {
  (void)dispatch_invoke(obj, member, InvokeKind::kPropertyPut, {std::move(value)});
}

// Only success or the error text matters here; any value the call returns is dropped.
util::Status call(AutomationObject& obj, std::string_view member, const Args& args) {
  auto r = dispatch_invoke(obj, member, InvokeKind::kMethod, args);
  if (!r) return r.error();
  return util::Ok{};
}

// Copying is disabled so each password string exists once, and the destructor zeroes both before
// their memory is freed.
struct Job {
  std::string input;  // as text, for the Open calls
  std::string output;
  std::string password;  // or the placeholder (Word, Excel)
  std::string real_password;
  uint8_t sheets = 0;
  std::string range;
  bool fit = false;
  // Set only when exactly one new process of the application appeared. run_powerpoint checks it
  // before quitting.
  bool started_new_process = false;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    explicit_bzero(password.data(), password.size());
    explicit_bzero(real_password.data(), real_password.size());
  }
};

// Each step runs only when the one before produced an object. Quit is sent on every path,
// including when Documents failed.
std::optional<std::string> run_word(AutomationObject& app, const Job& job) {
  std::optional<std::string> message;
  put(app, "DisplayAlerts", ArgInt{0});
  if (auto docs = dispatch_get_object(app, "Documents"); !docs) {
    message = docs.error().text;
  } else {
    // Arguments go in Open's parameter order. The password slot always gets job.password, which is
    // the placeholder when no password came.
    auto doc = dispatch_get_object(
        **docs, "Open",
        {ArgText{job.input}, ArgBool{false}, ArgBool{true}, ArgBool{false}, ArgText{job.password},
         ArgText{""}, ArgBool{true}, ArgText{""}, ArgText{""}, ArgOmitted{}, ArgOmitted{},
         ArgBool{false}, ArgBool{false}});
    // The collection is released as soon as Open has returned, before the export.
    docs->reset();
    if (!doc) {
      // office_error_code turns any password-related failure into PW.
      message = office_error_code(doc.error().text);
    } else {
      auto exported = call(**doc, "ExportAsFixedFormat",
                           {ArgText{job.output}, ArgInt{17}, ArgBool{false}, ArgInt{0}, ArgInt{0},
                            ArgInt{1}, ArgInt{1}, ArgInt{0}, ArgBool{true}, ArgBool{true},
                            ArgInt{1}, ArgBool{true}, ArgBool{true}, ArgBool{false}});
      // A failed export is kept as the message, but the document is still closed.
      if (!exported) message = exported.error().text;
      (void)call(**doc, "Close", {ArgInt{0}});
    }
  }
  (void)call(app, "Quit", {ArgInt{0}});
  return message;
}

// excel_sheet_list gives zero-based indexes, so index 0 is Item 1. For sheets 2 and 3 of 4, those
// two are made visible first, and then sheets 1 and 4 are hidden.
std::optional<std::string> select_sheets(AutomationObject& sheets, const Job& job, int32_t count) {
  auto list = excel_sheet_list(job.range, count);
  if (!list) return list.error().text;
  for (uint64_t index : *list) {
    auto sheet = dispatch_get_object(sheets, "Item", {ArgInt{static_cast<int32_t>(index + 1)}});
    if (!sheet) return sheet.error().text;
    put(**sheet, "Visible", ArgInt{-1});
  }
  // Every listed sheet is visible before any other is hidden: a workbook
  // must keep one visible sheet at all times.
  for (int32_t n = 1; n <= count; ++n) {
    // Any sheet missing from the list gets hidden; a duplicate entry in the list only shows its
    // sheet twice.
    if (std::find(list->begin(), list->end(), static_cast<uint64_t>(n - 1)) != list->end())
      continue;
    auto sheet = dispatch_get_object(sheets, "Item", {ArgInt{n}});
    if (!sheet) return sheet.error().text;
    put(**sheet, "Visible", ArgInt{0});
  }
  return std::nullopt;
}

// A sheet or page setup that cannot be read is skipped, so fitting never stops the export.
void fit_to_width(AutomationObject& sheets, int32_t count) {
  for (int32_t n = 1; n <= count; ++n) {
    auto sheet = dispatch_get_object(sheets, "Item", {ArgInt{n}});
    if (!sheet) continue;
    auto setup = dispatch_get_object(**sheet, "PageSetup");
    if (!setup) continue;
    put(**setup, "Zoom", ArgBool{false});
    put(**setup, "FitToPagesWide", ArgInt{1});
    put(**setup, "FitToPagesTall", ArgBool{false});
  }
}

// With sheets 0 only the active sheet is exported; any other value exports through the workbook
// object.
std::optional<std::string> export_workbook(AutomationObject& book, const Job& job) {
  ObjectRef active;
  AutomationObject* target = &book;
  if (job.sheets == 0) {
    auto sheet = dispatch_get_object(book, "ActiveSheet");
    if (!sheet) return sheet.error().text;
    // The sheet reference is held in active, so target stays valid through the call.
    active = *sheet;
    target = active.get();
  }
  auto exported = call(*target, "ExportAsFixedFormat",
                       {ArgInt{0}, ArgText{job.output}, ArgInt{0}, ArgBool{true}, ArgBool{false}});
  if (exported) return std::nullopt;
  const std::string& m = exported.error().text;
  // Either of these markers in the error text gets a hint that the sheets may be empty, with the
  // original text kept after it.
  if (m.find("0x800A03EC") != std::string::npos || m.find("未儲存") != std::string::npos)
    return "沒有可輸出的內容（工作表可能是空的）：" + m;
  return m;
}

std::optional<std::string> run_excel(AutomationObject& app, const Job& job) {
  std::optional<std::string> message;
  put(app, "DisplayAlerts", ArgBool{false});
  if (auto books = dispatch_get_object(app, "Workbooks"); !books) {
    message = books.error().text;
  } else {
    auto book = dispatch_get_object(**books, "Open",
                                    {ArgText{job.input}, ArgInt{0}, ArgBool{true}, ArgOmitted{},
                                     ArgText{job.password}, ArgText{""}, ArgBool{true}});
    books->reset();
    if (!book) {
      message = office_error_code(book.error().text);
    } else {
      if (auto sheets = dispatch_get_object(**book, "Sheets"); !sheets) {
        message = sheets.error().text;
      } else {
        // If Count cannot be read it is 0: fitting is skipped, and any range is checked against
        // zero sheets.
        const int32_t count = dispatch_get_count(**sheets);
        // sheets 2 restricts the export to the listed sheets; if the selection fails, fitting and
        // export are both skipped.
        if (job.sheets == 2) message = select_sheets(**sheets, job, count);
        if (!message) {
          if (job.fit && count > 0) fit_to_width(**sheets, count);
          message = export_workbook(**book, job);
        }
      }
      (void)call(**book, "Close", {ArgBool{false}});
    }
  }
  (void)call(app, "Quit", {});
  return message;
}

// The password goes into the file name between :: markers, not into an Open argument, and only
// when the file bytes look encrypted.
std::optional<std::string> run_powerpoint(AutomationObject& app, const Job& job,
                                          const std::string& input_path) {
  std::optional<std::string> message;
  auto content = platform::read_file(input_path);
  if (!content) {
    message = content.error().text;
  } else {
    const bool encrypted =
        powerpoint_encrypted(util::extension_of(input_path).value_or(""), *content);
    std::string file_arg = job.input;
    // An encrypted file with no real password gives PW without being opened; the placeholder is
    // never used here.
    if (encrypted && job.real_password.empty()) {
      message = "PW";
    } else {
      if (encrypted) file_arg += "::" + job.real_password + "::";
      if (auto list = dispatch_get_object(app, "Presentations"); !list) {
        message = list.error().text;
      } else {
        auto pres = dispatch_get_object(**list, "Open",
                                        {ArgText{file_arg}, ArgInt{-1}, ArgInt{0}, ArgInt{0}});
        list->reset();
        if (!pres) {
          message = office_error_code(pres.error().text);
        } else {
          auto saved = call(**pres, "SaveAs", {ArgText{job.output}, ArgInt{32}});
          if (!saved) message = saved.error().text;
          (void)call(**pres, "Close", {});
        }
      }
    }
  }
  // A PowerPoint the user already had open stays open.
  if (job.started_new_process) {
    // Quit is skipped if Presentations cannot be fetched or Count shows one still open. A Count
    // that cannot be read counts as 0 and allows Quit.
    if (auto list = dispatch_get_object(app, "Presentations");
        list && dispatch_get_count(**list) == 0)
      (void)dispatch_quit(app);
  }
  return message;
}

// Exit code 0 goes with the OK prefix in the result file, and 1 goes with the error text.
int finish(const std::string& result_path, const std::optional<std::string>& message) {
  if (!message) {
    util::write_result_file(result_path, util::kResultOkPrefix);
    return 0;
  }
  util::write_result_file(result_path, util::result_error_text(*message));
  return 1;
}

}  // namespace

// The check ignores ASCII case, so "Wrong Password" and any message containing 密碼 both become PW.
// Everything else passes through unchanged.
std::string office_error_code(std::string_view message) {
  if (util::ascii_lower(message).find("password") != std::string::npos ||
      message.find("密碼") != std::string_view::npos)
    return "PW";
  return std::string(message);
}

// Accepts one optional "+" followed by decimal digits only. "+2" gives 2, while "-1", " 2", "2x"
// and "256" all give 0.
uint8_t parse_sheets_argument(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 255) return 0;
  return static_cast<uint8_t>(value);
}

bool parse_fit_argument(std::string_view text) { return text == "1"; }

util::Result<std::vector<uint64_t>> excel_sheet_list(std::string_view range, int32_t sheet_count) {
  // A zero or negative count is treated as 0 before parsing.
  const uint64_t count = sheet_count > 0 ? static_cast<uint64_t>(sheet_count) : 0;
  auto list = util::parse_page_ranges(range, count);
  // Any parse failure is reported as a range message naming the count; four sheets give 1～4.
  if (!list) return util::make_error("工作表編號要在 1～" + std::to_string(sheet_count) + " 之間");
  return list;
}

// A pptx (in any ASCII case) is judged only by its first four bytes matching a fixed signature.
// Other extensions are searched for EncryptedSummary in UTF-16LE form, built once by following
// each ASCII byte with a zero.
bool powerpoint_encrypted(std::string_view extension, std::string_view content) {
  if (util::ascii_lower(extension) == "pptx")
    return content.size() >= 4 && content.compare(0, 4, "\xD0\xCF\x11\xE0") == 0;
  static const std::string kMarker = [] {
    std::string m;
    for (char c : std::string_view("EncryptedSummary")) {
      m += c;
      m += '\0';
    }
    return m;
  }();
  return content.find(kMarker) != std::string_view::npos;
}

int run_convert_child_with(const std::vector<std::string>& args, AutomationBackend& backend,
                           const std::string& password) {
  // Too few arguments returns 2 with no result file; every later failure is written to the result
  // file with exit code 1.
  if (args.size() < 7) return 2;
  const std::string& input = args[0];
  const std::string& result_path = args[2];
  const std::string& pid_path = args[3];
  Job job;
  // The UTF-8 forms go to the application calls. The raw input is still used for the kind test and
  // for reading the file.
  job.input = util::lossy_utf8(input);
  job.output = util::lossy_utf8(args[1]);
  job.sheets = parse_sheets_argument(args[4]);
  job.range = args[5];
  job.fit = parse_fit_argument(args[6]);
  job.real_password = password;
  // Word and Excel get the placeholder when no password came, while real_password stays empty so
  // PowerPoint can tell that none was given.
  job.password = password.empty() ? std::string(kPasswordPlaceholder) : password;

  const util::OfficeKind kind = util::is_office_file(input);
  if (kind == util::OfficeKind::kNone) return finish(result_path, "不支援的檔案格式");
  const OfficeApp& row = office_app(kind);
  // The process ids are listed before the application is created, so the new one can be singled
  // out afterwards.
  const std::vector<uint32_t> before = backend.list_process_ids(row.process_name);
  if (!backend.class_registered(row.prog_id))
    return finish(result_path, "此電腦未安裝對應的 Office 程式");
  auto [status, app] = backend.create_application(row.prog_id);
  if (status < 0 || !app)
    return finish(result_path, "Office 無法啟動（0x" + hex_status(status) + "）");

  // The one process that appeared is ours: the parent may end it later, and
  // never touches an Office the user had running before.
  std::vector<uint32_t> fresh;
  for (uint32_t pid : backend.list_process_ids(row.process_name))
    if (std::find(before.begin(), before.end(), pid) == before.end()) fresh.push_back(pid);
  // Zero or several new ids leave started_new_process false and the pid file untouched.
  if (fresh.size() == 1) {
    job.started_new_process = true;
    (void)platform::replace_file_whole(pid_path, std::to_string(fresh.front()));
  }
  put(*app, "AutomationSecurity", ArgInt{3});  // macros of opened files never run

  std::optional<std::string> message;
  // Every kind other than Word and Excel goes to PowerPoint; kNone was already turned away above.
  switch (kind) {
    case util::OfficeKind::kWord: message = run_word(*app, job); break;
    case util::OfficeKind::kExcel: message = run_excel(*app, job); break;
    default: message = run_powerpoint(*app, job, input); break;
  }
  // The application reference is dropped before the result file is written.
  app.reset();
  return finish(result_path, message);
}

// The argument must be a whole decimal descriptor above 2, so stdin, stdout and stderr are never
// read or closed. Regular files are read with pread from offset 0, and pipes with read, until end
// of file, an error or 65536 bytes.
std::string take_password_from_fd(std::string_view fd_text) {
  constexpr size_t kMaxPasswordBytes = 65536;
  int fd = -1;
  auto [end, ec] = std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), fd);
  if (ec != std::errc() || end != fd_text.data() + fd_text.size() || fd <= 2) return {};
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  // Ownership begins only after fstat shows the descriptor is open, so a bad number closes
  // nothing. From here on, every return closes it.
  util::UniqueFd owned(fd);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return {};
  // Reading into one pre-sized buffer means it never grows and copies the password; the buffer is
  // zeroed once the bytes are taken out.
  std::string password(kMaxPasswordBytes, '\0');
  size_t got = 0;
  while (got < password.size()) {
    ssize_t n = S_ISREG(st.st_mode) ? pread(fd, password.data() + got, password.size() - got,
                                            static_cast<off_t>(got))
                                    : read(fd, password.data() + got, password.size() - got);
    // An interrupted read is retried. End of file or any other error stops the loop, keeping what
    // was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string taken(password.data(), got);
  explicit_bzero(password.data(), password.size());
  return taken;
}

namespace {

// Ended from outside: the whole group goes (LibreOffice, its soffice.bin and
// the bridge), this process with it. Only when the child leads its group,
// which the parent and the UNO session make sure of; never a shell's group.
void end_group_on_signal(int signal_number) {
  // kill(0) signals every process in the caller's group, this one included. When the process does
  // not lead its group, the default action is restored and the signal raised again so the process
  // ends by it.
  if (getpgrp() == getpid()) kill(0, SIGKILL);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void end_group_on_outside_signals() {
  struct sigaction action {};
  action.sa_handler = end_group_on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &action, nullptr);
  // The parent gone (a window or agent killed): a catchable signal rather
  // than the kill it started this child with, so LibreOffice's soffice.bin,
  // which the kill of its launcher leaves running, goes with the group.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace

int run_convert_child(const std::vector<std::string>& args) {
  // This is checked before the handlers are installed or the password is read, so a malformed call
  // changes nothing.
  if (args.size() < 7) return 2;
  end_group_on_outside_signals();
  std::string password = args.size() >= 8 ? take_password_from_fd(args[7]) : std::string();
  // A password that is not valid UTF-8 is wiped and treated as no password at all.
  if (!util::is_valid_utf8(password)) {
    explicit_bzero(password.data(), password.size());
    password.clear();
  }
  auto backend = default_automation_backend();
  const int code = run_convert_child_with(args, *backend, password);
  // The caller's copy is wiped too; Job zeroes only its own copies.
  explicit_bzero(password.data(), password.size());
  return code;
}

}  // namespace office
