// Documents coming in: the inbox scan on a real data folder, the add-files
// classification on real files, and the job bodies with fake converters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/documents/documents_state.h"
#include "app/documents/intake.h"
#include "app/documents/intake_jobs.h"
#include "app/documents/print_kinds.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/quick_sets.h"
#include "office/office_convert.h"
#include "printers/virtual_printers.h"
#include "support/test_env.h"
#include "util/job_name_file.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A PDF of `pages` numbered 200-by-100 pages, with the given Title set in the document. The loader
// cases read the Title and the page count back.
std::string pdf_bytes(int pages, const std::string& title = {}) {
  util::TestPdfDocument doc = util::numbered_test_pages(pages, 200, 100);
  doc.title = title;
  return util::write_test_pdf(doc);
}

// Services that record what the intake starts.
struct Recorder {
  // Every service the intake can call is replaced. The start services only record their arguments,
  // so no thread, converter or printer runs, and each case compares the recorded lists.
  Services s;
  std::vector<std::vector<fs::path>> loads, conversions;
  std::vector<PrintRequest> prints;
  std::vector<std::string> passwords;
  std::vector<printers::InstalledPrinter> printers;
  // printable is returned by can_print for any path. agent_up is returned by agent_running.
  bool printable = false, agent_up = false;
  int focus = 0, agent_starts = 0;
  fs::path inbox;

  Recorder() {
    s.load_config = [] { return config::default_app_config(); };
    s.save_config = [](const config::AppConfig&) {};
    s.load_quick_sets = [] { return std::vector<config::QuickSet>{}; };
    s.name_by_rule = [](const std::string&, const std::string& title) {
      return config::RuleName{title, title};
    };
    s.start_context_menu_sync = [](bool) {};
    s.start_printer_probe = [](JobLink) {};
    // The lambda reads inbox when it is called, not when it is made, so SetUp can set the path
    // after construction.
    s.inbox_folder = [this] { return inbox; };
    s.start_document_loader = [this](std::vector<fs::path> f, JobLink) {
      loads.push_back(std::move(f));
    };
    s.start_conversion_job = [this](ConversionRequest r, JobLink) {
      conversions.push_back(r.files);
      passwords.push_back(r.options.password);
    };
    s.can_print = [this](const fs::path&) { return printable; };
    s.list_printers = [this] { return printers; };
    s.agent_running = [this] { return agent_up; };
    s.start_agent_process = [this] { ++agent_starts; };
    s.start_print_with_own_program = [this](PrintRequest r, JobLink) {
      prints.push_back(std::move(r));
    };
    s.restore_and_focus = [this] { ++focus; };
  }
};

class InboxIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    rec.inbox = env.data() / "inbox";
    // The inbox must exist before new_app_state runs, because its start-up scan looks there.
    fs::create_directories(rec.inbox);
    fs::create_directories(files());
    state = new_app_state({}, rec.s, RepaintHandle(), SteadyClock::now());
  }
  fs::path files() { return env.root() / "files"; }
  fs::path file(const std::string& name, const std::string& content = "x") {
    testsupport::write_file(files() / name, content);
    return files() / name;
  }
  // The texts of the status messages, in order, so whole lists can be compared at once.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : state.status.messages) out.push_back(m.message);
    return out;
  }
  testsupport::IsolatedEnv env;
  Recorder rec;
  AppState state;
};

TEST_F(InboxIntake, ScanTakesLowerCasePdfsOnceAndActsOnRequests) {
  const fs::path in = rec.inbox;
  // Only the lower-case .pdf names that have a stem are taken. C.PDF, the bare ".pdf", the .part
  // file and the other endings must still be there afterwards.
  for (const char* n :
       {"b.pdf", "a.pdf", "C.PDF", ".pdf", "y.quick", "z.conv", "j.pdf.part", "有 空白.pdf"})
    testsupport::write_file(in / n, "%PDF");
  fs::path one = file("one.pdf", pdf_bytes(1));
  fs::path two = file("兩 份.docx");
  // The request uses a CRLF ending and has a blank line. Both paths must still arrive as one
  // conversion, one of them non-ASCII and containing a space.
  testsupport::write_file(in / "x.req", one.string() + "\r\n\n" + two.string() + "\n");
  int focus_before = rec.focus;

  // There are three scans, yet loads stays at one entry, because files already taken are
  // remembered and not handed on again.
  for (int i = 0; i < 3; ++i) scan_inbox(state, rec.s);

  ASSERT_EQ(rec.loads.size(), 1u);  // the start-up scan found an empty inbox
  // The paths arrive sorted, so a.pdf comes before b.pdf even though b.pdf was written first.
  EXPECT_EQ(rec.loads[0], (std::vector<fs::path>{in / "a.pdf", in / "b.pdf", in / "有 空白.pdf"}));
  EXPECT_EQ(state.docs.pending_loads, 3u);
  EXPECT_EQ(state.docs.taken_files.size(), 3u);
  // A request file is used up: it is deleted once it has been read, unlike the PDFs it sits
  // beside.
  EXPECT_FALSE(fs::exists(in / "x.req"));
  ASSERT_EQ(rec.conversions.size(), 1u);
  EXPECT_EQ(rec.conversions[0], (std::vector<fs::path>{one, two}));
  // Each request file also brings the window forward once.
  EXPECT_EQ(rec.focus, focus_before + 1);
  for (const char* n : {"C.PDF", ".pdf", "y.quick", "z.conv", "j.pdf.part", "b.pdf"})
    EXPECT_TRUE(fs::exists(in / n)) << n;
  EXPECT_TRUE(messages().empty());
}

TEST_F(InboxIntake, RequestThatIsNotTextCountsAsEmptyButStillFocuses) {
  // Bytes that are not valid UTF-8 make the whole request count as empty, just like the empty
  // file. Neither one converts anything, but both are deleted and each one focuses the window,
  // which gives +2.
  testsupport::write_file(rec.inbox / "bad.req", std::string("/tmp/\xff\xfe.pdf\n"));
  testsupport::write_file(rec.inbox / "empty.req", "");
  int focus_before = rec.focus;
  scan_inbox(state, rec.s);
  EXPECT_FALSE(fs::exists(rec.inbox / "bad.req"));
  EXPECT_FALSE(fs::exists(rec.inbox / "empty.req"));
  EXPECT_EQ(rec.focus, focus_before + 2);
  EXPECT_TRUE(rec.conversions.empty());
  EXPECT_TRUE(messages().empty());
}

// Odd entries in the inbox: a FIFO and a link to /dev/zero named *.req, the
// same named *.pdf, and a request file far too large. None blocks the scan or
// fills memory; each is skipped with a log line, and the PDF and request that
// land beside them are taken as usual.
TEST_F(InboxIntake, OddEntriesAreSkippedWhileRealOnesArrive) {
  const fs::path in = rec.inbox;
  // A FIFO would hold a plain open until some writer came, and /dev/zero never reaches end of
  // file. The same two kinds are then tried under PDF names.
  ASSERT_EQ(mkfifo((in / "x.req").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", in / "z.req");
  ASSERT_EQ(mkfifo((in / "fifo.pdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", in / "zero.pdf");
  // The file is one byte longer than 1 << 20.
  testsupport::write_file(in / "big.req", std::string((1 << 20) + 1, '/'));
  testsupport::write_file(in / "a.pdf", pdf_bytes(1));
  fs::path one = file("one.pdf", pdf_bytes(1));
  testsupport::write_file(in / "r.req", one.string() + "\n");

  // There are two scans so the check at the end can show that an odd PDF is not logged a second
  // time.
  scan_inbox(state, rec.s);
  scan_inbox(state, rec.s);

  ASSERT_EQ(rec.loads.size(), 1u);
  EXPECT_EQ(rec.loads[0], std::vector<fs::path>{in / "a.pdf"});
  ASSERT_EQ(rec.conversions.size(), 1u);
  EXPECT_EQ(rec.conversions[0], std::vector<fs::path>{one});
  // Request entries are used up whatever they were; a link goes, its target stays.
  for (const char* n : {"x.req", "z.req", "big.req", "r.req"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(in / n))) << n;
  // Removing the link must leave its target in place.
  EXPECT_TRUE(fs::exists("/dev/zero"));
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  for (const char* n : {"x.req", "z.req", "fifo.pdf", "zero.pdf", "big.req"})
    EXPECT_NE(log.find("收件匣裡的 " + std::string(n)), std::string::npos) << n;
  // Each odd PDF is logged once, not on every scan.
  EXPECT_EQ(log.find("fifo.pdf"), log.rfind("fifo.pdf"));
}

TEST(RequestLines, Table) {
  struct Row {
    std::string bytes;
    std::vector<fs::path> lines;
  } rows[] = {
      {"", {}},
      {"/a\n/b", {"/a", "/b"}},
      {"/a\r\n\r\n\n/b c\r\n", {"/a", "/b c"}},
      {"/文件/報價 單.docx\n", {"/文件/報價 單.docx"}},
      {"/a\n\xc3(\n", {}},
  };
  // CR, LF and empty lines split the paths, and a space inside a path stays. One invalid UTF-8
  // sequence ("\xc3(") empties the whole result, not just its own line.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_EQ(parse_request_lines(r.bytes), r.lines);
  }
}

TEST_F(InboxIntake, AddFilesClassification) {
  // A folder: convertible files one level down, in path order, silently.
  fs::path folder = files() / "folder";
  // sub/c.pdf is deeper than one level and x.zip is not taken, so one job gets a.pdf and then
  // b.docx, in path order, even though b.docx was written first.
  fs::create_directories(folder / "sub");
  for (const char* n : {"b.docx", "a.pdf", "x.zip", "sub/c.pdf"})
    testsupport::write_file(folder / n, "x");
  add_files(state, rec.s, {folder});
  ASSERT_EQ(rec.conversions.size(), 1u);
  EXPECT_EQ(rec.conversions[0], (std::vector<fs::path>{folder / "a.pdf", folder / "b.docx"}));
  EXPECT_TRUE(messages().empty());
  // One job has started, so one conversion is counted as running.
  EXPECT_EQ(state.docs.running_conversions, 1u);

  // An Office lock file next to its document.
  rec.conversions.clear();
  // The "~$" file next to a.docx is dropped without a message, and only the document itself is
  // converted.
  add_files(state, rec.s, {file("~$a.docx"), file("a.docx")});
  ASSERT_EQ(rec.conversions.size(), 1u);
  EXPECT_EQ(rec.conversions[0], (std::vector<fs::path>{files() / "a.docx"}));
  EXPECT_TRUE(messages().empty());

  // Refused kinds and missing files, even when CUPS could print them.
  rec.printable = true;
  // can_print is true and a matching printer is listed, yet none of these files is printed.
  rec.printers = {{"Quorvel PDF", "ZEDID_19161", "Quorvel_PDF"}};
  fs::path tool = file("tool.txt.sh");
  // runnable.dat has an unknown ending but is executable, and tool.txt.sh ends in .sh. Each file
  // is refused by name, in the order given, with one message apiece.
  fs::path runnable = file("runnable.dat");
  ::chmod(runnable.c_str(), 0755);
  add_files(state, rec.s,
            {file("RUN.EXE"), files() / "missing.xyz", tool, runnable, file("noext")});
  EXPECT_EQ(messages(), (std::vector<std::string>{"不支援：RUN.EXE", "不支援：missing.xyz",
                                                  "不支援：tool.txt.sh", "不支援：runnable.dat",
                                                  "不支援：noext"}));
  EXPECT_TRUE(rec.prints.empty());
}

TEST_F(InboxIntake, PrintableFilesNeedTheVirtualPrinterOnItsPort) {
  rec.printable = true;
  fs::path ps = file("圖 1.ps"), eps = file("b.eps");
  // Each of the three lists fails to match. One is empty, one has the right name with a different
  // second value, and one has the accepted second value under another name. Every one gives
  // kMissingPrinterText and prints nothing.
  for (auto printers :
       {std::vector<printers::InstalledPrinter>{},
        std::vector<printers::InstalledPrinter>{{"Quorvel PDF", "ZEDID_19163", "Quorvel_PDF"}},
        std::vector<printers::InstalledPrinter>{{"Other", "ZEDID_19161", "Other"}}}) {
    rec.printers = printers;
    state.status.messages.clear();
    add_files(state, rec.s, {ps});
    EXPECT_EQ(messages(), (std::vector<std::string>{kMissingPrinterText}));
    EXPECT_TRUE(rec.prints.empty());
  }

  // The accepted entry comes second, after an unrelated printer, so the search must look past the
  // first entry.
  rec.printers = {{"HP", "socket://1.2.3.4", "HP"}, {"Quorvel PDF", "ZEDID_19161", "Quorvel_PDF"}};
  state.status.messages.clear();
  add_files(state, rec.s, {ps, eps});
  // agent_up is false, so the agent is started once for both files together.
  EXPECT_EQ(rec.agent_starts, 1);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"已交給原本的程式列印：圖 1.ps、b.eps（印好會自動加進來）"}));
  EXPECT_EQ(state.status.messages.back().kind, StatusKind::kSuccess);
  ASSERT_EQ(rec.prints.size(), 1u);
  EXPECT_EQ(rec.prints[0].queue, "Quorvel_PDF");
  // Both files go out in one request, in the order they were given.
  EXPECT_EQ(rec.prints[0].files, (std::vector<fs::path>{ps, eps}));
  EXPECT_TRUE(rec.conversions.empty());
}

TEST(PrintKinds, DecidedByContent) {
  struct Row {
    std::string head;
    std::optional<std::string> format;
  } rows[] = {
      {"%PDF-1.7\n", "application/pdf"},
      {"%!PS-Adobe-3.0\n", "application/postscript"},
      {"\x89PNG\r\n\x1A\nrest", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {std::string("II*\0", 4), "image/tiff"},
      {"hello 你好\n\tline\r\n", "text/plain"},
      {std::string("ELF\0\1\2", 6), std::nullopt},
      {"\x7F"
       "ELF",
       std::nullopt},
      {"PK\3\4", std::nullopt},
      {"\xff\xfe broken", std::nullopt},
      {"", std::nullopt},
  };
  // The format is decided by the leading bytes alone. Binary or archive heads, bytes that are not
  // UTF-8 text, and an empty head all give no format.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.head);
    EXPECT_EQ(printable_format_of(r.head), r.format);
  }
}

// ---- job bodies ----

struct Sink {
  // Every event the job sent, in the order it was sent. all<T> picks out one alternative of the
  // UiEvent variant.
  std::vector<UiEvent> events;
  // drain takes only what is already queued. The jobs here run on the calling thread, so all their
  // events are queued by the time it runs.
  void drain(EventReceiver& r) {
    while (auto e = r.try_recv()) events.push_back(std::move(*e));
  }
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
    return out;
  }
};

class IntakeJobs : public ::testing::Test {
 protected:
  IntakeJobs() {
    // There is one channel per fixture. The jobs send through link.sender, and the test reads from
    // receiver.
    auto [s, r] = EventChannel::make();
    link.sender = std::move(s);
    receiver = std::move(r);
    inbox = env.data() / "inbox";
    fs::create_directories(inbox);
  }
  // The .conv files in the inbox are the outputs of the conversion job.
  std::vector<fs::path> conv_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(inbox))
      if (e.path().extension() == ".conv") out.push_back(e.path());
    return out;
  }
  testsupport::IsolatedEnv env;
  JobLink link;
  EventReceiver receiver;
  fs::path inbox;
  Sink sink;
};

TEST_F(IntakeJobs, LoaderSendsTheTitleAndAlwaysReportsTheCount) {
  fs::path titled = inbox / "1.pdf", untitled = inbox / "2.pdf", broken = inbox / "3.pdf";
  testsupport::write_file(titled, pdf_bytes(3, "報價單 2024"));
  testsupport::write_file(untitled, pdf_bytes(1));
  testsupport::write_file(broken, "not a pdf");
  // Printed through CUPS: the job's name wins over the PDF's Title. Titles
  // go out as they came: the window cleans them once, when it names them.
  fs::path named = inbox / "4.pdf";
  testsupport::write_file(named, pdf_bytes(1, "Some Title"));
  // The job name attached to the file wins over the PDF's own Title, as loaded[2] shows.
  ASSERT_TRUE(util::write_job_name(named, "季報 第3季.pdf"));
  load_documents_thread({titled, untitled, broken, named}, link);
  sink.drain(receiver);
  auto loaded = sink.all<DocumentLoaded>();
  // The broken file does not load. It gives one Notice instead, so three of the four inputs
  // arrive.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].title, "報價單 2024");
  EXPECT_EQ(loaded[0].page_count, 3u);
  EXPECT_EQ(loaded[1].title, "");
  EXPECT_EQ(loaded[2].title, "季報 第3季.pdf");
  auto notices = sink.all<Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].message.starts_with("收到的文件打不開：")) << notices[0].message;
  ASSERT_TRUE(std::holds_alternative<LoadsDone>(sink.events.back()));
  // LoadsDone is the last event, and its count of 4 includes the file that failed.
  EXPECT_EQ(std::get<LoadsDone>(sink.events.back()).count, 4u);
}

TEST_F(IntakeJobs, ConversionCopiesPdfsAndReportsFailures) {
  fs::path dir = env.root() / "src";
  fs::create_directories(dir);
  testsupport::write_file(dir / "合約 final.pdf", pdf_bytes(2, "Some Other Title"));
  testsupport::write_file(dir / "locked.docx", "x");
  testsupport::write_file(dir / "bad.xlsx", "x");
  testsupport::write_file(dir / "page.html", "<p>x</p>");
  Converters fake;
  std::vector<std::string> seen_passwords;
  fake.office = [&](const fs::path& s, const fs::path& d, const office::ConvertOptions& o,
                    int limit) -> util::Status {
    // The job passes 180 to the office converter and 120 to the browser converter.
    EXPECT_EQ(limit, 180);
    seen_passwords.push_back(o.password);
    // The target is written before the failure is returned. This checks that a failed run's
    // partial .conv file is removed, which the two-file count below confirms.
    testsupport::write_file(d, "half");  // a failed converter may leave a partial file
    if (s.filename() == "locked.docx") return util::make_error("PW");
    return util::make_error("Excel 當掉了");
  };
  fake.browser = [&](const fs::path&, const fs::path& d, int limit) -> util::Status {
    EXPECT_EQ(limit, 120);
    testsupport::write_file(d, pdf_bytes(1));
    return util::Ok{};
  };
  ConversionRequest req;
  // gone.pdf never exists, so it fails without reaching a converter. The existing PDF is copied,
  // not converted.
  req.files = {dir / "合約 final.pdf", dir / "locked.docx", dir / "bad.xlsx", dir / "page.html",
               dir / "gone.pdf"};
  req.options.password = "secret";
  convert_added_files_thread(std::move(req), inbox, fake, link);
  sink.drain(receiver);

  auto loaded = sink.all<DocumentLoaded>();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].title, "合約 final");  // the file's stem, not its Title
  EXPECT_EQ(loaded[0].page_count, 2u);
  EXPECT_EQ(loaded[0].source_path.parent_path(), inbox);
  EXPECT_EQ(loaded[0].source_path.extension(), ".conv");
  EXPECT_TRUE(fs::exists(loaded[0].source_path));
  EXPECT_EQ(loaded[1].title, "page");
  EXPECT_EQ(conv_files().size(), 2u);  // failed targets are gone
  // A password was given and the document still wants one: said, no prompt.
  EXPECT_TRUE(sink.all<PasswordNeeded>().empty());
  auto notices = sink.all<Notice>();
  ASSERT_EQ(notices.size(), 3u);
  // The locked file is reported as a password that may be wrong, with no prompt. Other failures
  // carry the converter's text after the file name.
  EXPECT_EQ(notices[0].message, "locked.docx：打不開，密碼可能不對");
  EXPECT_EQ(notices[1].message, "bad.xlsx：Excel 當掉了");
  EXPECT_TRUE(notices[2].message.starts_with("gone.pdf：")) << notices[2].message;
  // Only the two office files reach the converter, and each gets the request's password.
  EXPECT_EQ(seen_passwords, (std::vector<std::string>{"secret", "secret"}));
  EXPECT_TRUE(std::holds_alternative<ConversionDone>(sink.events.back()));
}

TEST_F(IntakeJobs, WithoutAPasswordAProtectedDocumentAsksForOne) {
  fs::path src = env.root() / "locked.docx";
  testsupport::write_file(src, "x");
  Converters fake;
  fake.office = [](const fs::path&, const fs::path&, const office::ConvertOptions&,
                   int) -> util::Status {
    // This is a password-needed error with no password in the request. It turns into one
    // PasswordNeeded for the source path and no notice.
    return util::make_error(util::ErrorKind::kPasswordNeeded, "PW");
  };
  ConversionRequest req;
  req.files = {src};
  convert_added_files_thread(std::move(req), inbox, fake, link);
  sink.drain(receiver);
  auto pw = sink.all<PasswordNeeded>();
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_EQ(pw[0].path, src);
  EXPECT_TRUE(sink.all<Notice>().empty());
}

TEST_F(IntakeJobs, ThrowingConverterStillEndsTheJob) {
  fs::path src = env.root() / "a.docx";
  testsupport::write_file(src, "x");
  Converters fake;
  fake.office = [](const fs::path&, const fs::path&, const office::ConvertOptions&,
                   int) -> util::Status { throw std::runtime_error("boom"); };
  ConversionRequest req;
  req.files = {src};
  // The exception leaves the job, yet ConversionDone has already been sent, and it is the only
  // event.
  EXPECT_THROW(convert_added_files_thread(std::move(req), inbox, fake, link), std::runtime_error);
  sink.drain(receiver);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ConversionDone>(sink.events.back()));
}

TEST_F(IntakeJobs, ConversionJobsRunOneAfterTheOther) {
  fs::path a = env.root() / "a.docx", b = env.root() / "b.docx";
  testsupport::write_file(a, "x");
  testsupport::write_file(b, "x");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0}, most{0}, calls{0};
  Converters fake;
  fake.office = [&](const fs::path&, const fs::path&, const office::ConvertOptions&,
                    int) -> util::Status {
    // inside counts the converters running at the same moment. most keeps the peak, which must
    // stay at 1.
    int now = ++inside;
    most = std::max(most.load(), now);
    ++calls;
    std::unique_lock lock(m);
    // The first call waits here, for up to five seconds, until release is set, keeping the second
    // job out.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    --inside;
    return util::make_error("x");
  };
  std::thread first([&] {
    convert_added_files_thread(ConversionRequest{{a}, {}}, inbox, fake, link);
  });
  while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second job starts only once the first is inside its converter, so the two really overlap
  // in time.
  std::thread second([&] {
    convert_added_files_thread(ConversionRequest{{b}, {}}, inbox, fake, link);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);  // the second waits for the lock
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(IntakeJobs, PrintingWithoutASpoolerReportsEachFileAndPausesBetween) {
  testsupport::ScopedEnv cups;
  // CUPS_SERVER points at a socket path that does not exist, so printing finds no spooler.
  cups.set("CUPS_SERVER", (env.root() / "no-cups.sock").string());
  fs::path a = env.root() / "a.ps", b = env.root() / "b.ps";
  testsupport::write_file(a, "%!PS\n");
  testsupport::write_file(b, "%!PS\n");
  std::vector<std::chrono::milliseconds> pauses;
  // The pause callback stands in for sleeping. Two files give one 2000 ms pause between them and
  // none after the last.
  print_with_own_program_thread(PrintRequest{"Quorvel_PDF", {a, b}}, link,
                                [&](std::chrono::milliseconds d) { pauses.push_back(d); });
  sink.drain(receiver);
  auto notices = sink.all<Notice>();
  // Each file that could not be printed gives exactly one notice.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].message, "a.ps：這個檔案的程式沒有辦法列印");
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
}

}  // namespace
}  // namespace app
