/*
 * Tests the qpdf runners against small shell scripts set through set_qpdf_program_for_tests, and
 * then against the real qpdf. Each script records its argv and stdin to files, so the tests can
 * check that arguments travel over stdin while argv holds only "@-". The cases cover exit codes (3
 * counts as success with warnings), turning stderr into a one-line message, death by signal,
 * refusal of line breaks before any start, a program that cannot start, children that leave early,
 * parallel runs, and secrets scrubbed from job runs. Each test sets the program back to
 * std::nullopt so later tests get the default.
 */
#include "engine/qpdf/qpdf_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <initializer_list>
#include <system_error>

#include "support/test_env.h"
#include "test_pdfs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// A stand-in for qpdf: records its arguments and standard input, then prints
// what it was told to print and exits with the given code.
struct FakeQpdf {
  // Holds the script and its two record files. Each FakeQpdf made in the same folder overwrites
  // them.
  fs::path dir;
  fs::path program;
  fs::path stdin_copy;
  fs::path argv_copy;

  FakeQpdf(const fs::path& folder, const std::string& body) : dir(folder) {
    program = dir / "fake-qpdf";
    stdin_copy = dir / "stdin.txt";
    argv_copy = dir / "argv.txt";
    // The script writes each argument on its own line to argv_copy, then copies all of stdin to
    // stdin_copy, and only then runs body. So body runs after the runner has closed stdin.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argv_copy.string() + "'\ncat > '" +
                            stdin_copy.string() + "'\n" + body + "\n");
    // 0755 makes the script runnable before the runner is pointed at it.
    chmod(program.c_str(), 0755);
    engine::set_qpdf_program_for_tests(program);
  }
  // Restores the default program even when an assertion leaves the loop body early.
  ~FakeQpdf() { engine::set_qpdf_program_for_tests(std::nullopt); }
};

TEST(QpdfRunner, ExitCodesStdinAndMessages) {
  testsupport::TempDir tmp;
  struct Row {
    const char* name;
    std::string body;  // shell after stdin was copied
    bool capture;
    bool ok;
    std::string expected;       // stdout when ok, else the message
    std::string warnings = {};  // what a success with warnings hands back
  };
  // A message is the first non-blank stderr line, trimmed and with CR dropped, after the "PDF
  // 處理失敗：" prefix. With no stderr, the exit code or signal is named instead. An invalid byte in
  // captured stdout becomes U+FFFD.
  const std::vector<Row> rows = {
      {"exit 0", "exit 0", false, true, ""},
      {"exit 3 is success with warnings", "echo warn >&2; exit 3", false, true, "", "warn\n"},
      {"first line only, CR dropped", "printf 'first\\r\\nsecond\\n' >&2; exit 2", false, false,
       "PDF 處理失敗：first"},
      {"blank first line skipped", "printf '\\n   \\n  real reason  \\nmore\\n' >&2; exit 2", false,
       false, "PDF 處理失敗：real reason"},
      // Without a word from qpdf, the reason is how it ended.
      {"empty stderr", "exit 1", false, false, "PDF 處理失敗：qpdf 結束碼 1，沒有說明原因"},
      {"killed by a signal", "kill -SEGV $$", false, false,
       "PDF 處理失敗：qpdf 被訊號 11（SIGSEGV）結束"},
      {"killed after a warning", "echo 'WARNING: damaged' >&2; kill -KILL $$", false, false,
       "PDF 處理失敗：qpdf 被訊號 9（SIGKILL）結束"},
      {"capture keeps the final line feed", "printf '{\"a\": 1}\\n'; exit 0", true, true,
       "{\"a\": 1}\n"},
      {"capture of invalid UTF-8", "printf 'x\\377y'; echo w >&2; exit 3", true, true,
       "x\xEF\xBF\xBDy", "w\n"},
  };
  // Spaces, CJK, an empty argument and a leading "+" must arrive unchanged. The empty one becomes
  // an empty line on stdin.
  const std::vector<std::string> args = {"/tmp/甲 一/a b.pdf", "--pages", "", "--rotate=+90:1"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeQpdf fake(tmp.path(), row.body);
    auto r = row.capture ? engine::run_qpdf_capture(args) : engine::run_qpdf(args);
    ASSERT_EQ(r.ok(), row.ok);
    EXPECT_EQ(row.ok ? r->out : r.error().text, row.expected);
    if (row.ok) {
      // warned must be true exactly when stderr text came back with exit 3.
      EXPECT_EQ(r->warned, !row.warnings.empty());
      EXPECT_EQ(r->warnings, row.warnings);
    }
    // The arguments travel on stdin, unquoted, one per line; argv is only "@-".
    EXPECT_EQ(read_file(fake.stdin_copy), "/tmp/甲 一/a b.pdf\n--pages\n\n--rotate=+90:1\n");
    EXPECT_EQ(read_file(fake.argv_copy), "@-\n");
  }
}

TEST(QpdfRunner, LineBreaksAreRefusedBeforeAnythingStarts) {
  testsupport::TempDir tmp;
  FakeQpdf fake(tmp.path(), "exit 0");
  // LF, CR and NUL. The NUL survives only because the length 3 is given explicitly.
  for (std::string bad : {std::string("pass\nword"), std::string("a\rb"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    auto r = engine::run_qpdf({"in.pdf", "--encrypt", bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "內容不能有換行");
    auto c = engine::run_qpdf_capture({bad});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text, "內容不能有換行");
    // stdin_copy is written only once the script runs, so its absence shows that no process was
    // started.
    EXPECT_FALSE(fs::exists(fake.stdin_copy)) << "the fake was started";
  }
}

TEST(QpdfRunner, ProgramThatCannotStart) {
  engine::set_qpdf_program_for_tests(fs::path("/nonexistent/qpdf"));
  auto r = engine::run_qpdf({"x"});
  // Reset before asserting, so a failure cannot leave the bad path in place.
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(r.ok());
  // The message carries the system's own text for errno 2.
  EXPECT_EQ(r.error().text, "qpdf 無法啟動：找不到檔案或資料夾 (os error 2)");
}

TEST(QpdfRunner, ChildThatExitsBeforeReadingHugeArguments) {
  testsupport::TempDir tmp;
  // The fake leaves at once without reading: our write meets a closed pipe.
  fs::path program = tmp.path() / "quick-exit";
  write_file(program, "#!/bin/sh\nexit 2\n");
  chmod(program.c_str(), 0755);
  engine::set_qpdf_program_for_tests(program);
  // 300 arguments of 1 KiB each make about 300 KiB, more than a default Linux pipe holds. The
  // runner must survive the failed write and still report exit code 2.
  std::vector<std::string> args(300, std::string(1024, 'x'));
  auto r = engine::run_qpdf(args);
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "PDF 處理失敗：qpdf 結束碼 2，沒有說明原因");
}

TEST(QpdfRunner, ParallelRunsAllFinish) {
  testsupport::TempDir tmp;
  // Each child reads its stdin to the end: a pipe end leaked into a sibling
  // would keep it waiting for ever.
  fs::path program = tmp.path() / "reader";
  write_file(program, "#!/bin/sh\ncat >/dev/null\necho done\n");
  chmod(program.c_str(), 0755);
  engine::set_qpdf_program_for_tests(program);
  std::vector<std::future<bool>> runs;
  // Sixteen runs at once, each on its own thread, all sharing one script.
  for (int i = 0; i < 16; ++i)
    runs.push_back(std::async(std::launch::async, [i] {
      auto r = engine::run_qpdf_capture({"arg" + std::to_string(i)});
      return r.ok() && r->out == "done\n";
    }));
  for (auto& f : runs) {
    // The 15-second bound turns a hang into a test failure instead of a stuck suite.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  engine::set_qpdf_program_for_tests(std::nullopt);
}

TEST(QpdfRunner, JobJsonTravelsInMemoryAndSecretsAreScrubbed) {
  testsupport::TempDir tmp;
  fs::path job_copy = tmp.path() / "job.txt";
  // The one argument names the in-memory file; read it the way qpdf does.
  FakeQpdf fake(
      tmp.path(),
      "f=$(sed -n 's/^--job-json-file=//p' '" + (tmp.path() / "stdin.txt").string() +
          "'); cat \"$f\" > '" + job_copy.string() +
          "'; printf '\\nunrecognized argument --user-password=S3cr3t-pw\\n' >&2; exit 2");
  const std::string job = R"({"inputFile":"a.pdf","encrypt":{"userPassword":"S3cr3t-pw"}})";
  auto r =
      engine::run_qpdf_job({"in.pdf", engine::kJobFileArgument, "out.pdf"}, job, {"S3cr3t-pw"});
  ASSERT_FALSE(r.ok());
  // The message is still the first stderr line, with the password cut out.
  EXPECT_EQ(r.error().text, "PDF 處理失敗：unrecognized argument --user-password=");
  EXPECT_EQ(r.error().detail.find("S3cr3t"), std::string::npos);
  // The job JSON reached qpdf whole through the /dev/fd path.
  EXPECT_EQ(read_file(job_copy), job);
  std::string stdin_text = read_file(fake.stdin_copy);
  EXPECT_EQ(stdin_text.find("S3cr3t"), std::string::npos);
  // Order is kept: in.pdf first, then the job-file argument in place of kJobFileArgument.
  EXPECT_EQ(stdin_text.rfind("in.pdf\n--job-json-file=/dev/fd/", 0), 0u);
  // 8 is the length of "out.pdf\n", the last argument.
  EXPECT_EQ(stdin_text.substr(stdin_text.size() - 8), "out.pdf\n");
}

TEST(QpdfRunner, RealQpdfRoundTripOnCjkPathWithBlanks) {
  testsupport::TempDir tmp;
  // Both the folder and the file names hold a space and CJK characters.
  fs::path in = tmp.path() / "資料 夾" / "甲 一.pdf";
  fs::path out = tmp.path() / "資料 夾" / "出 來.pdf";
  enginetest::write_labelled_pdf(in, "P", 3);
  // "3,1" keeps pages 3 and 1, so the output has two pages.
  auto r = engine::run_qpdf({engine::path_to_qpdf_arg(in), "--pages", engine::path_to_qpdf_arg(in),
                             "3,1", "--", engine::path_to_qpdf_arg(out)});
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto n = engine::run_qpdf_capture({"--show-npages", engine::path_to_qpdf_arg(out)});
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(n->out, "2\n");

  auto bad = engine::run_qpdf(
      {engine::path_to_qpdf_arg(tmp.path() / "missing.pdf"), engine::path_to_qpdf_arg(out)});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text.find("PDF 處理失敗："), std::string::npos);
  // A real qpdf failure keeps its own words, which name the missing file.
  EXPECT_NE(bad.error().text.find("missing.pdf"), std::string::npos);

  // Both answers come from asking the installed qpdf.
  EXPECT_TRUE(engine::qpdf_knows_option("--object-streams"));
  EXPECT_FALSE(engine::qpdf_knows_option("--no-such-option-here"));
}

}  // namespace
