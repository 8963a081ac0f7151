/*
 * Checks the small result files that child processes leave behind: "OK" followed by a saved path
 * for success, and "E:" followed by a message for failure. Three readers read the same text
 * differently. The quick and watch readers strip every leading "E:", while the convert reader
 * strips one and also requires the output file to exist. The writers either replace a stale file
 * or, for the elevated child, create only a new private file, refusing names already taken and
 * links. The last test checks how a password demand is recognized.
 */
#include "util/result_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "util/result.h"

namespace {

namespace fs = std::filesystem;
using util::ConvertOutcome;

// Starts with "E:" like a real error, so the rows using it show that bytes which are not UTF-8
// override the prefix.
const std::string kBadUtf8 = "E:\xff\xfe broken";

TEST(ResultFile, QuickAndWatchReadings) {
  struct Row {
    const char* name;
    // std::nullopt stands for a result file that could not be read at all.
    std::optional<std::string> raw;
    bool ok;
    std::string quick_text;
    std::string watch_text;
  };
  // Quick and watch differ only when nothing usable was read: quick gives empty text, while watch
  // gives the crash message. A success path that is not UTF-8 is still accepted as is.
  const Row rows[] = {
      {"saved", "OK/home/u/快存_未命名.pdf", true, "/home/u/快存_未命名.pdf",
       "/home/u/快存_未命名.pdf"},
      {"saved, empty path", "OK", true, "", ""},
      {"saved path that is not UTF-8", "OK/tmp/\xff.pdf", true, "/tmp/\xff.pdf", "/tmp/\xff.pdf"},
      {"one prefix", "E:這份 PDF 沒有任何頁面", false, "這份 PDF 沒有任何頁面",
       "這份 PDF 沒有任何頁面"},
      {"two prefixes", "E:E:abc", false, "abc", "abc"},
      {"no prefix", "whatever", false, "whatever", "whatever"},
      {"lower-case ok is no success", "ok/x.pdf", false, "ok/x.pdf", "ok/x.pdf"},
      {"empty file", "", false, "", ""},
      {"missing file", std::nullopt, false, "", "轉檔程序意外結束"},
      {"not UTF-8", kBadUtf8, false, "", "轉檔程序意外結束"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    util::SavedFileResult q = util::parse_quick_result(row.raw);
    EXPECT_EQ(q.ok, row.ok);
    EXPECT_EQ(q.text, row.quick_text);
    util::SavedFileResult w = util::parse_watch_result(row.raw);
    EXPECT_EQ(w.ok, row.ok);
    EXPECT_EQ(w.text, row.watch_text);
  }
}

TEST(ResultFile, ConvertReading) {
  struct Row {
    const char* name;
    std::optional<std::string> raw;
    // Whether the converter's output file exists. An exact "OK" without it is still a failure.
    bool output_exists;
    ConvertOutcome outcome;
    std::string message;
  };
  // Only "E:PW" reads as a password demand. "E:E:x" keeps its second prefix in the message, unlike
  // the quick and watch readers.
  const Row rows[] = {
      {"ok with output", "OK", true, ConvertOutcome::kOk, ""},
      {"ok without output", "OK", false, ConvertOutcome::kFailed, "轉檔程序意外結束"},
      {"ok with trailing text", "OK/x.pdf", true, ConvertOutcome::kFailed, "轉檔程序意外結束"},
      {"password", "E:PW", false, ConvertOutcome::kPasswordNeeded, "PW"},
      {"error", "E:Word 無法開啟", false, ConvertOutcome::kFailed, "Word 無法開啟"},
      {"only one prefix removed", "E:E:x", false, ConvertOutcome::kFailed, "E:x"},
      {"other text", "hello", true, ConvertOutcome::kFailed, "轉檔程序意外結束"},
      {"missing", std::nullopt, true, ConvertOutcome::kFailed, "轉檔程序意外結束"},
      {"not UTF-8", kBadUtf8, false, ConvertOutcome::kFailed, "轉檔程序意外結束"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    util::ConvertResult r = util::parse_convert_result(row.raw, row.output_exists);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.message, row.message);
  }
}

TEST(ResultFile, WriteFormsAndReadBack) {
  testsupport::TempDir dir;
  fs::path result = dir.path() / "r.txt";

  // The ordinary children replace a stale file of that name.
  testsupport::write_file(result, "stale and longer than the answer");
  // result_ok_text puts "OK" directly before the path with no separator. The write truncates the
  // longer stale contents instead of leaving a tail.
  ASSERT_TRUE(util::write_result_file(result, util::result_ok_text("/a/b.pdf")));
  EXPECT_EQ(testsupport::read_file(result), "OK/a/b.pdf");
  util::SavedFileResult q = util::read_quick_result(result);
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(q.text, "/a/b.pdf");

  ASSERT_TRUE(util::write_result_file(result, util::result_error_text("磁碟已滿")));
  EXPECT_EQ(testsupport::read_file(result), "E:磁碟已滿");

  // Convert: "OK" counts only with the output present.
  fs::path out = dir.path() / "out.pdf";
  // The same exact "OK" is read before and after the output appears, so the outcome depends only
  // on whether the file exists.
  ASSERT_TRUE(util::write_result_file(result, "OK"));
  EXPECT_EQ(util::read_convert_result(result, out).outcome, ConvertOutcome::kFailed);
  testsupport::write_file(out, "%PDF-");
  EXPECT_EQ(util::read_convert_result(result, out).outcome, ConvertOutcome::kOk);

  // After the discard, every reader falls back to its missing-file answer: no success, and an
  // empty elevated text.
  util::discard_result_file(result);
  EXPECT_FALSE(fs::exists(result));
  EXPECT_FALSE(util::read_quick_result(result).ok);
  EXPECT_EQ(util::read_elevated_result(result), "");
  util::discard_result_file(result);  // a second delete is harmless
}

TEST(ResultFile, ElevatedChildCreatesOnlyNewFiles) {
  testsupport::TempDir dir;
  fs::path result = dir.path() / "admin.txt";

  // The new file gets mode 0600, which the stat call below checks.
  ASSERT_TRUE(util::write_result_file_new(result, "新增印表機失敗（x）"));
  EXPECT_EQ(util::read_elevated_result(result), "新增印表機失敗（x）");
  struct stat st {};
  ASSERT_EQ(stat(result.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name already taken is left as it is.
  EXPECT_FALSE(util::write_result_file_new(result, "other"));
  EXPECT_EQ(testsupport::read_file(result), "新增印表機失敗（x）");

  // A planted link is never followed.
  fs::path victim = dir.path() / "victim";
  testsupport::write_file(victim, "keep me");
  fs::path link = dir.path() / "link.txt";
  fs::create_symlink(victim, link);
  // The link's name is already taken, so the call fails and the file it points to keeps its
  // contents.
  EXPECT_FALSE(util::write_result_file_new(link, "owned"));
  EXPECT_EQ(testsupport::read_file(victim), "keep me");

  // Handed to the invoking user (here: ourselves, which works without root).
  fs::path owned = dir.path() / "owned.txt";
  // The optional owner sets uid and gid. Passing the test's own ids lets this path run without
  // root.
  ASSERT_TRUE(util::write_result_file_new(owned, "x", util::ResultOwner{getuid(), getgid()}));
  ASSERT_EQ(stat(owned.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid());

  // Invalid UTF-8 from the child is shown lossily, never passed on raw.
  fs::path bad = dir.path() / "bad.txt";
  testsupport::write_file(bad, "a\xff");
  // The bad byte becomes the UTF-8 replacement character, while the valid "a" is kept.
  EXPECT_EQ(util::read_elevated_result(bad), "a\xEF\xBF\xBD");
}

// Callers branch on the kind; the converter's "PW" answer still counts until
// every converter reports the kind.
TEST(ErrorKinds, PasswordNeededByKindOrByTheConverterCode) {
  // needs_password accepts either the kPasswordNeeded kind or an error made from
  // kPasswordNeededCode. A message that merely starts with "PW", or another kind such as
  // kTimedOut, does not count.
  EXPECT_TRUE(util::needs_password(util::make_error(util::ErrorKind::kPasswordNeeded, "有密碼")));
  EXPECT_TRUE(util::needs_password(util::make_error(util::kPasswordNeededCode)));
  EXPECT_FALSE(util::needs_password(util::make_error("PW 以外的錯誤")));
  EXPECT_FALSE(util::needs_password(util::make_error(util::ErrorKind::kTimedOut, "轉檔逾時")));
  EXPECT_EQ(util::error_kind_text(util::ErrorKind::kTimedOut), "逾時");
}

}  // namespace
