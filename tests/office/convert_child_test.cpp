/*
 * Tests the conversion child with scripted automation objects in place of the office applications.
 * FakeObject appends each call to a shared log and answers from per-member handlers, FakeBackend
 * supplies the application object and two process-id listings, and FakeExcel wires a workbook with
 * a chosen number of sheets. Each scenario runs office::run_convert_child_with on seven arguments
 * built by the fixture and checks the exit code, the result file text, the pid file and the order
 * of logged calls. Separate checks cover taking the password from an inherited descriptor,
 * argument parsing, error-text mapping and the encryption test for presentations.
 */
#include "office/convert_child.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "office/automation.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace officetest;
using office::ArgBool;
using office::ArgInt;
using office::ArgOmitted;
using office::ArgText;
using office::DispatchArg;
using office::InvokeKind;
using office::InvokeOutcome;
using office::ObjectRef;

// Text goes in single quotes, integers and booleans as written, and anything else, ArgOmitted
// included, as "-".
std::string show(const DispatchArg& a) {
  if (auto* t = std::get_if<ArgText>(&a)) return "'" + t->text + "'";
  if (auto* i = std::get_if<ArgInt>(&a)) return std::to_string(i->value);
  if (auto* b = std::get_if<ArgBool>(&a)) return b->value ? "true" : "false";
  return "-";
}

using Handler = std::function<InvokeOutcome(const std::vector<DispatchArg>&)>;

// A scripted automation object that logs every call as
// "Name.Member(args)" or "Name.Member=value".
class FakeObject : public office::AutomationObject {
 public:
  // The log is shared by all objects of one scenario and is not owned here; it must outlive them.
  FakeObject(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void on(const std::string& member, Handler h) { members_[member] = std::move(h); }
  // Only members given a handler with on() count, so a test can model an object that lacks a
  // member.
  bool has_member(std::string_view m) override { return members_.count(std::string(m)) > 0; }
  InvokeOutcome invoke(std::string_view member, InvokeKind kind,
                       const std::vector<DispatchArg>& args) override {
    std::string line = name_ + "." + std::string(member);
    if (kind == InvokeKind::kPropertyPut) {
      // A property put logs just its first argument; args.at throws when none was passed.
      line += "=" + show(args.at(0));
    } else {
      line += "(";
      for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + show(args[i]);
      line += ")";
    }
    // Logged before the handler runs, so failing calls also appear in the log.
    log_->push_back(line);
    // For a member never given a handler, operator[] inserts an empty std::function (so has_member
    // turns true afterwards) and calling it throws std::bad_function_call.
    return members_[std::string(member)](args);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::map<std::string, Handler> members_;
};

InvokeOutcome ok() { return {}; }
// Code 0 with no description and the object as the value.
InvokeOutcome object(ObjectRef o) { return {0, "", std::move(o)}; }
// With no code given the failure carries 0x80020009, the number the child prints when the
// description is empty.
InvokeOutcome fail(const std::string& description, uint32_t code = 0x80020009u) {
  return {static_cast<int32_t>(code), description, {}};
}

class FakeBackend : public office::AutomationBackend {
 public:
  // Answers every class name the same way.
  bool registered = true;
  ObjectRef app;
  std::vector<uint32_t> before, after;
  int listed = 0;
  bool class_registered(std::string_view) override { return registered; }
  // Creation always succeeds and returns app, which may be null if a test never set it.
  std::pair<int32_t, ObjectRef> create_application(std::string_view) override { return {0, app}; }
  std::vector<uint32_t> list_process_ids(std::string_view) override {
    // The first listing gives before and every later one after, so the child sees which process
    // ids appeared during its run; tests reset listed between runs.
    return listed++ == 0 ? before : after;
  }
};

// An Excel with `count` sheets; every call lands in log.
struct FakeExcel {
  std::vector<std::string> log;
  // Kept as members so a test can give app to the backend and read the log after the run.
  std::shared_ptr<FakeObject> app = std::make_shared<FakeObject>("App", &log);
  std::shared_ptr<FakeObject> book = std::make_shared<FakeObject>("Book", &log);
  // When set, every ExportAsFixedFormat fails with this description.
  std::string export_error;

  explicit FakeExcel(int count) {
    auto books = std::make_shared<FakeObject>("Books", &log);
    auto sheets = std::make_shared<FakeObject>("Sheets", &log);
    auto active = std::make_shared<FakeObject>("Active", &log);
    // The generic members go on the application, the workbook and the active sheet alike, so each
    // export route logs under its own object name.
    for (auto* o : {app.get(), book.get(), active.get()}) {
      o->on("DisplayAlerts", [](auto&) { return ok(); });
      o->on("AutomationSecurity", [](auto&) { return ok(); });
      o->on("Quit", [](auto&) { return ok(); });
      o->on("Close", [](auto&) { return ok(); });
      // Captures this, so the FakeExcel must stay where it was built while the child runs.
      o->on("ExportAsFixedFormat",
            [this](auto&) { return export_error.empty() ? ok() : fail(export_error); });
    }
    app->on("Workbooks", [books](auto&) { return object(books); });
    books->on("Open", [this](auto&) { return object(book); });
    book->on("Sheets", [sheets](auto&) { return object(sheets); });
    book->on("ActiveSheet", [active](auto&) { return object(active); });
    // Count answers as a 16-bit integer.
    sheets->on("Count", [count](auto&) { return InvokeOutcome{0, "", int16_t(count)}; });
    sheets->on("Item", [this, count](const std::vector<DispatchArg>& a) {
      int n = std::get<ArgInt>(a.at(0)).value;
      // An index outside 1..count fails with 0x8002000B and no description.
      if (n < 1 || n > count) return fail("", 0x8002000Bu);
      // Each fetch builds fresh SheetN and SetupN objects, so repeated fetches of one sheet log
      // under the same names.
      auto sheet = std::make_shared<FakeObject>("Sheet" + std::to_string(n), &log);
      auto setup = std::make_shared<FakeObject>("Setup" + std::to_string(n), &log);
      sheet->on("Visible", [](auto&) { return ok(); });
      sheet->on("PageSetup", [setup](auto&) { return object(setup); });
      for (const char* p : {"Zoom", "FitToPagesWide", "FitToPagesTall"})
        setup->on(p, [](auto&) { return ok(); });
      return object(sheet);
    });
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Index of the first matching line, or log.size() when it is absent, which the order check reads
  // as missing.
  size_t position(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) - log.begin();
  }
};

class ConvertChild : public ::testing::Test {
 protected:
  std::vector<std::string> args(const std::string& input, const std::string& sheets,
                                const std::string& range, const std::string& fit) {
    // Seven arguments in the order the child takes them: input under the isolated root, output
    // PDF, result file, pid file, sheets, range and fit.
    return {(env_.root() / input).string(),
            "/out/x.pdf",
            result().string(),
            pid().string(),
            sheets,
            range,
            fit};
  }
  fs::path result() const { return env_.root() / "result.txt"; }
  fs::path pid() const { return env_.root() / "pid.txt"; }
  std::string result_text() const { return testsupport::read_file(result()); }
  testsupport::IsolatedEnv env_;
};

// The password's descriptor: read once from its start, then closed; nothing
// is taken from a descriptor that is not a file or a pipe of ours.
TEST(ConvertChildPassword, TakenFromTheInheritedDescriptorOnce) {
  util::UniqueFd memfd(memfd_create("pw", MFD_CLOEXEC));
  ASSERT_TRUE(memfd);
  ASSERT_EQ(write(memfd.get(), "密碼 pw", 9), 9);  // the offset is at the end now
  // Released so only take_password_from_fd closes it; UniqueFd must not close the same number
  // again.
  const int fd = memfd.release();
  // Read from the start although the write left the offset at the end.
  EXPECT_EQ(office::take_password_from_fd(std::to_string(fd)), "密碼 pw");
  // F_GETFD failing shows the descriptor was closed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
  // The number is now closed, so a second call gets nothing.
  EXPECT_EQ(office::take_password_from_fd(std::to_string(fd)), "");

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "through a pipe", 14), 14);
  // The write end is closed so the read reaches end of file instead of blocking.
  close(ends[1]);
  EXPECT_EQ(office::take_password_from_fd(std::to_string(ends[0])), "through a pipe");
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);

  const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Standard error, non-numbers, a negative number, an empty string and a number with trailing
  // text all give an empty password.
  for (const std::string text : {std::string("2"), std::string("abc"), std::string("-1"),
                                 std::string(""), std::to_string(folder) + "x"})
    EXPECT_EQ(office::take_password_from_fd(text), "") << text;
  // A directory is neither a file nor a pipe: nothing is read, yet it is still closed.
  EXPECT_EQ(office::take_password_from_fd(std::to_string(folder)), "");
  EXPECT_EQ(fcntl(folder, F_GETFD), -1);
}

TEST_F(ConvertChild, ArgumentsAndAnAbsentAutomationLayer) {
  FakeBackend backend;
  auto six = args("a.xlsx", "0", "", "0");
  six.pop_back();
  // One argument short gives 2 and writes no result file.
  EXPECT_EQ(office::run_convert_child_with(six, backend, ""), 2);
  EXPECT_FALSE(fs::exists(result()));

  // The real program, its automation layer absent with LibreOffice hidden.
  int code = testsupport::run_command(
      {testsupport::exe_path().string(), "--convert", (env_.root() / "a.docx").string(), "/x.pdf",
       result().string(), pid().string(), "0", "", "0"},
      nullptr, {{"ZEDID_SOFFICE", ""}});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(result_text(), "E:此電腦未安裝對應的 Office 程式");
  // An unsupported extension fails with 1 and a message, with no application created.
  EXPECT_EQ(office::run_convert_child_with(args("a.zip", "0", "", "0"), backend, ""), 1);
  EXPECT_EQ(result_text(), "E:不支援的檔案格式");

  struct Sheets {
    const char* text;
    uint8_t value;
  };
  // A leading plus is accepted; letters, an empty string and 300 all give 0.
  for (auto [text, value] :
       {Sheets{"+2", 2}, Sheets{"ab", 0}, Sheets{"7", 7}, Sheets{"", 0}, Sheets{"300", 0}})
    EXPECT_EQ(office::parse_sheets_argument(text), value) << text;
  EXPECT_TRUE(office::parse_fit_argument("1"));
  // Fit is on only for exactly "1".
  for (const char* f : {"01", "yes", "", "2"}) EXPECT_FALSE(office::parse_fit_argument(f)) << f;
  EXPECT_EQ(office::office_error_code("The Password is incorrect"), "PW");
  EXPECT_EQ(office::office_error_code("密碼錯誤"), "PW");
  // Password texts in either language map to "PW"; any other description passes through unchanged.
  EXPECT_EQ(office::office_error_code("file is locked"), "file is locked");
}

TEST_F(ConvertChild, ExcelSheetChoiceFitAndExport) {
  struct Row {
    const char* name;
    std::string sheets, range, fit;
    std::vector<std::string> in_order;  // these lines, in this order
    std::vector<std::string> absent;
    std::string result;
  };
  // Sheets "2" with a range makes the listed sheets Visible=-1 in list order and the rest
  // Visible=0 before the workbook export; a range outside 1..3 still closes the book and quits;
  // "+2" with no range lists all; letters export the active sheet; 7 exports the whole workbook;
  // fit "1" changes each sheet's page setup.
  const Row rows[] = {
      {"listed 2,1 of 3",
       "2",
       "2,1",
       "0",
       {"Sheet2.Visible=-1", "Sheet1.Visible=-1", "Sheet3.Visible=0",
        "Book.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)", "Book.Close(false)", "App.Quit()"},
       {"Active.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       "OK"},
      {"range out of bounds",
       "2",
       "5",
       "0",
       {"Book.Close(false)", "App.Quit()"},
       {"Book.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       "E:工作表編號要在 1～3 之間"},
      {"empty range lists all",
       "+2",
       "",
       "0",
       {"Sheet1.Visible=-1", "Sheet2.Visible=-1", "Sheet3.Visible=-1",
        "Book.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       {"Sheet1.Visible=0"},
       "OK"},
      {"letters mean the active sheet",
       "ab",
       "",
       "0",
       {"Book.ActiveSheet()", "Active.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       {},
       "OK"},
      {"seven is the workbook",
       "7",
       "",
       "0",
       {"Book.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       {"Book.ActiveSheet()"},
       "OK"},
      {"fit to width on every sheet",
       "1",
       "",
       "1",
       {"Setup1.Zoom=false", "Setup1.FitToPagesWide=1", "Setup1.FitToPagesTall=false",
        "Setup3.Zoom=false"},
       {},
       "OK"},
      {"fit 01 is off",
       "1",
       "",
       "01",
       {"Book.ExportAsFixedFormat(0,'/out/x.pdf',0,true,false)"},
       {"Setup1.Zoom=false"},
       "OK"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake and backend per row, so neither the log nor the listing counter carries over.
    FakeExcel excel(3);
    FakeBackend backend;
    backend.app = excel.app;
    const int code = office::run_convert_child_with(
        args("book.xlsx", row.sheets, row.range, row.fit), backend, "");
    EXPECT_EQ(result_text(), row.result);
    EXPECT_EQ(code, row.result == "OK" ? 0 : 1);
    size_t last = 0;
    // Each line must be present and at or after the one before it; other calls may fall between.
    for (const auto& line : row.in_order) {
      size_t at = excel.position(line);
      EXPECT_LT(at, excel.log.size()) << line;
      EXPECT_GE(at, last) << line;
      last = at;
    }
    for (const auto& line : row.absent) EXPECT_FALSE(excel.logged(line)) << line;
    // Every run sets AutomationSecurity to 3 on the application.
    EXPECT_TRUE(excel.logged("App.AutomationSecurity=3"));
    // Open: read-only, links not updated, the placeholder for "no password".
    EXPECT_TRUE(excel.logged("Books.Open('" + (env_.root() / "book.xlsx").string() +
                             "',0,true,-,'" + std::string(office::kPasswordPlaceholder) +
                             "','',true)"));
  }

  FakeExcel empty(1);
  // An export failure is reported as a fixed message with the application's description appended.
  empty.export_error = "Exception 0x800A03EC";
  FakeBackend backend;
  backend.app = empty.app;
  office::run_convert_child_with(args("book.xlsx", "1", "", "0"), backend, "");
  EXPECT_EQ(result_text(), "E:沒有可輸出的內容（工作表可能是空的）：Exception 0x800A03EC");
}

TEST_F(ConvertChild, WordPasswordsBusyRetriesAndMessages) {
  std::vector<std::string> log;
  auto app = std::make_shared<FakeObject>("App", &log);
  auto docs = std::make_shared<FakeObject>("Docs", &log);
  int busy = 2;
  std::string open_error;
  for (const char* m : {"DisplayAlerts", "AutomationSecurity", "Quit"})
    app->on(m, [](auto&) { return ok(); });
  // Documents answers kServerBusy twice before returning the collection, so the child must retry.
  app->on("Documents", [&](auto&) {
    if (busy-- > 0) return InvokeOutcome{office::kServerBusy, "", {}};
    return object(docs);
  });
  // Every Open fails with the description the current row sets.
  docs->on("Open", [&](auto&) { return fail(open_error); });
  FakeBackend backend;
  backend.app = app;

  struct Row {
    const char* name;
    std::string error;
    std::string result;
  };
  // Each of \r and \n becomes a space, so CRLF leaves two spaces; an empty description yields a
  // message built from the code 0x80020009.
  const Row rows[] = {{"password in english", "The password is incorrect.", "E:PW"},
                      {"password in chinese", "密碼不正確", "E:PW"},
                      {"two lines", "line one\r\nline two", "E:line one  line two"},
                      {"no description", "", "E:Open 失敗（0x80020009）"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    busy = 2;
    open_error = row.error;
    // Reset so the first listing in this run reads before again.
    backend.listed = 0;
    EXPECT_EQ(office::run_convert_child_with(args("a.docx", "0", "", "0"), backend, ""), 1);
    EXPECT_EQ(result_text(), row.result);
    EXPECT_EQ(std::count(log.begin(), log.end(), "App.Documents()"),
              3);  // two busy answers, then one
    // The application is quit even after Open failed.
    EXPECT_EQ(log.back(), "App.Quit(0)");
  }
  // A given password goes to Open; a member the object lacks is named.
  log.clear();
  office::run_convert_child_with(args("a.docx", "0", "", "0"), backend, "s3cret");
  // The call before the final Quit is Open, and the given password appears among its arguments.
  EXPECT_NE(log.at(log.size() - 2).find(",'s3cret','',true,"), std::string::npos)
      << log.at(log.size() - 2);
  // Bare has no members, so the child names the missing Documents member in its result.
  auto bare = std::make_shared<FakeObject>("Bare", &log);
  backend.app = bare;
  office::run_convert_child_with(args("a.docx", "0", "", "0"), backend, "");
  EXPECT_EQ(result_text(), "E:Documents 不支援");
}

TEST_F(ConvertChild, PowerPointEncryptionAndQuitOnlyWhatItStarted) {
  std::string utf16;
  // Puts a zero byte after each ASCII character, giving the marker in UTF-16LE.
  for (char c : std::string("EncryptedSummary")) utf16 += std::string{c, '\0'};
  testsupport::write_file(env_.root() / "locked.ppt", "xx" + utf16 + "yy");
  testsupport::write_file(env_.root() / "open.pptx", "PK\x03\x04");
  testsupport::write_file(env_.root() / "locked.pptx", "\xD0\xCF\x11\xE0rest");
  // The extension check ignores case, and the header bytes alone mark the file as encrypted.
  EXPECT_TRUE(office::powerpoint_encrypted("PPTX", "\xD0\xCF\x11\xE0"));
  // The marker in plain ASCII does not count; it must be in the UTF-16 form.
  EXPECT_FALSE(office::powerpoint_encrypted("ppt", "EncryptedSummary"));

  std::vector<std::string> log;
  auto app = std::make_shared<FakeObject>("App", &log);
  auto list = std::make_shared<FakeObject>("List", &log);
  auto pres = std::make_shared<FakeObject>("Pres", &log);
  for (const char* m : {"AutomationSecurity", "Quit"}) app->on(m, [](auto&) { return ok(); });
  app->on("Presentations", [&](auto&) { return object(list); });
  list->on("Open", [&](auto&) { return object(pres); });
  list->on("Count", [](auto&) { return InvokeOutcome{0, "", int32_t(0)}; });
  pres->on("SaveAs", [](auto&) { return ok(); });
  pres->on("Close", [](auto&) { return ok(); });

  FakeBackend backend;
  backend.app = app;
  backend.before = {10};
  // Process 42 shows up only in the later listing, so the child writes its pid and quits the
  // application.
  backend.after = {10, 42};  // PowerPoint started by this run
  // An encrypted file with no password fails with PW before Presentations.Open is called.
  EXPECT_EQ(office::run_convert_child_with(args("locked.ppt", "0", "", "0"), backend, ""), 1);
  EXPECT_EQ(result_text(), "E:PW");
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("List.Open"); }),
            0);
  EXPECT_EQ(testsupport::read_file(pid()), "42");
  EXPECT_EQ(log.back(), "App.Quit()");

  log.clear();
  backend.listed = 0;
  // With a password, the encrypted file is opened with "::pw::" appended to its path.
  EXPECT_EQ(office::run_convert_child_with(args("locked.pptx", "0", "", "0"), backend, "pw"), 0);
  EXPECT_TRUE(std::find(log.begin(), log.end(),
                        "List.Open('" + (env_.root() / "locked.pptx").string() +
                            "::pw::',-1,0,0)") != log.end());
  EXPECT_TRUE(std::find(log.begin(), log.end(), "Pres.SaveAs('/out/x.pdf',32)") != log.end());

  // PowerPoint was already running: no pid file, no Quit.
  fs::remove(pid());
  log.clear();
  backend.listed = 0;
  // No new process appeared, so the child neither writes a pid file nor quits.
  backend.after = {10};
  EXPECT_EQ(office::run_convert_child_with(args("open.pptx", "0", "", "0"), backend, "pw"), 0);
  EXPECT_EQ(result_text(), "OK");
  EXPECT_FALSE(fs::exists(pid()));
  // open.pptx is not encrypted, so the path goes to Open without the password even though one was
  // given.
  EXPECT_TRUE(std::find(log.begin(), log.end(),
                        "List.Open('" + (env_.root() / "open.pptx").string() + "',-1,0,0)") !=
              log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "App.Quit()"), 0);
}

}  // namespace
