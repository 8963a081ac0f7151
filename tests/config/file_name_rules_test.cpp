/*
 * Checks how titles become file names and how file name rules expand. title_to_file_name drops app
 * prefixes, suffixes and extensions, replaces forbidden and control characters, guards reserved
 * device names and hidden or climbing names, and cuts to whole characters. Rules are expanded at a
 * fixed time, with a daily sequence kept in seq.txt that previews without writing and commits with
 * a write, and that separate processes never hand out twice.
 */
#include "config/file_name_rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "fork_helper.h"
#include "platform/user_dirs.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// std::tm counts years from 1900 and months from 0; the time defaults to 09:05:07.
std::tm day(int year, int month, int mday, int hour = 9, int min = 5, int sec = 7) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(TitleToFileName, Table) {
  // Only one known app prefix or suffix comes off, and only in its exact case; the 200-a title is
  // cut to 120 characters, and 119 a's plus " x" cut at 120 end in a blank that is then trimmed.
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"Microsoft Word - 報價單.docx", "報價單"},
      {"  Microsoft Excel - Microsoft Word - a  ", "Microsoft Word - a"},
      {"microsoft word - a", "microsoft word - a"},
      {"筆記.txt - 記事本", "筆記"},
      {"a - LibreOffice Writer - LibreOffice Calc", "a - LibreOffice Writer"},
      {"a - LibreOffice Calc - LibreOffice Writer", "a"},
      {"report.PDF", "report"},
      {"archive.tar.pdf", "archive.tar"},
      {".pdf", "_.pdf"},
      {"a.htm", "a"},
      {"a.html", "a"},
      {"a.JPEG", "a"},
      {"a:b*c?", "a_b_c_"},
      {"a\\b/c\"d<e>f|g", "a_b_c_d_e_f_g"},
      {"a\tb", "a_b"},
      {"a\u0085b\x7F", "a_b_"},
      {"full ＜＞：／", "full ＜＞：／"},
      {"...", "未命名"},
      {"   ", "未命名"},
      {"", "未命名"},
      {"abc...", "abc"},
      {"abc. . .", "abc. ."},
      {"con", "_con"},
      {"Con.foo", "_Con.foo"},
      {"COM1", "_COM1"},
      {"LPT9", "_LPT9"},
      {"com0.x", "_com0.x"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"nul.txt", "_nul"},
      {"aux .txt", "_aux"},  // the blank before the extension is trimmed first
      {repeat("a", 200), repeat("a", 120)},
      {repeat("a", 119) + " x", repeat("a", 119)},
      {"bad\xFFutf8", "bad\uFFFDutf8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(title_to_file_name(r.in), r.out);
  }
}

// Job names as lp -t gives them: no name made of them is hidden or leaves
// the folder.
TEST(TitleToFileName, JobNamesNeverHideNorClimb) {
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {".hidden", "_.hidden"},
      {".hidden.pdf", "_.hidden"},
      {" .bashrc", "_.bashrc"},
      {"..", "未命名"},
      {".", "未命名"},
      {"...", "未命名"},
      {"../../escape", "_.._.._escape"},
      {"../../x", "_.._.._x"},
      {"a/b", "a_b"},
      {"/etc/passwd", "_etc_passwd"},
      {"..報表", "_..報表"},
      {"NUL", "_NUL"},
      {"prn.pdf", "_prn"},
      {"aux.", "_aux"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    const std::string stem = title_to_file_name(r.in);
    EXPECT_EQ(stem, r.out);
    // Cleaning is idempotent: a cleaned stem passes through unchanged.
    EXPECT_EQ(title_to_file_name(stem), stem);  // a second cleaning changes nothing
  }
}

TEST(TitleToFileName, LongCjkTitleFitsALinuxFileName) {
  testsupport::TempDir dir;
  std::string stem = title_to_file_name(repeat("報", 300));
  EXPECT_LE(stem.size(), kTitleMaxBytes);
  // 300 three-byte characters are cut to 66, 198 bytes; a 67th would exceed the byte limit, and
  // half a character is never kept.
  EXPECT_EQ(stem, repeat("報", 66));  // whole characters only
  fs::path with_suffix = dir.path() / (stem + " (99).jpeg");
  // The O_EXCL create shows the stem plus a " (99).jpeg" suffix, 208 bytes, is a name Linux
  // accepts.
  int fd = open(with_suffix.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
  EXPECT_GE(fd, 0) << strerror(errno);
  // UniqueFd closes the descriptor when the test ends.
  const util::UniqueFd owner(fd);
}

class Rules : public ::testing::Test {
 protected:
  fs::path seq() const { return env_.data() / "seq.txt"; }
  testsupport::IsolatedEnv env_;
};

TEST_F(Rules, Placeholders) {
  const std::tm t = day(2025, 3, 4, 5, 6, 7);
  // {日期} gives yyyymmdd and {時間} hhmmss; the '/' in the rule is cleaned to '_' along with the
  // rest.
  EXPECT_EQ(expand_file_name_rule_at("{日期}/{名稱}", "報價單", true, t), "20250304_報價單");
  EXPECT_EQ(expand_file_name_rule_at("{名稱}_{時間}", "a", true, t), "a_050607");
  EXPECT_EQ(expand_file_name_rule_at("  ", "Microsoft Word - x.docx", true, t), "x");
  EXPECT_EQ(expand_file_name_rule_at("", "n", true, t), "n");
  EXPECT_EQ(expand_file_name_rule_at("{名稱}", "Microsoft Word - 報價單.docx", true, t), "報價單");
  // An unknown placeholder and an unclosed one stay as literal text.
  EXPECT_EQ(expand_file_name_rule_at("{其他}{名稱", "n", true, t), "{其他}{名稱");
  // A name that holds a later placeholder is expanded too; an earlier one stays.
  EXPECT_EQ(expand_file_name_rule_at("{名稱}", "{日期}{序號}", true, t), "20250304{序號}");
  // Committing a rule without {序號} leaves seq.txt untouched.
  EXPECT_FALSE(fs::exists(seq()));
  EXPECT_EQ(expand_file_name_rule_at("{電腦}-{使用者}", "n", true, t),
            title_to_file_name(platform::host_name() + "-" + platform::login_name()));
  EXPECT_FALSE(platform::host_name().empty());
  EXPECT_FALSE(platform::login_name().empty());
}

TEST_F(Rules, DailySequenceNumber) {
  const std::tm d1 = day(2025, 3, 4, 23, 59, 59);
  const std::tm d2 = day(2025, 3, 5, 0, 0, 1);
  // false previews the next number without writing seq.txt; true commits it.
  EXPECT_EQ(expand_file_name_rule_at("{序號}", "n", false, d1), "001");
  EXPECT_FALSE(fs::exists(seq()));
  EXPECT_EQ(expand_file_name_rule_at("{序號}", "n", true, d1), "001");
  EXPECT_EQ(testsupport::read_file(seq()), "20250304 1");
  // A preview after the commit shows 002 for every {序號} in one rule, and the file still holds 1.
  EXPECT_EQ(expand_file_name_rule_at("{序號}-{序號}", "n", false, d1), "002-002");
  EXPECT_EQ(testsupport::read_file(seq()), "20250304 1");
  EXPECT_EQ(expand_file_name_rule_at("{日期}_{序號}", "n", true, d1), "20250304_002");
  // A new date restarts the count at 001.
  EXPECT_EQ(expand_file_name_rule_at("{日期}_{序號}", "n", true, d2), "20250305_001");

  // seq.txt holds the date and the last number; the next is that plus one, zero-padded to three
  // digits and wider past 999. Another date, stray characters, a minus sign, a byte outside UTF-8,
  // or a count at 4294967295, where one more would overflow 32 bits, start again at 001.
  struct Row {
    const char* file;
    const char* expected;
  } rows[] = {
      {"20250305  5", "001"},
      {"20250305 +5", "006"},
      {"20250305 999", "1000"},
      {" 20250305 41\n", "042"},
      {"20250304 5", "001"},
      {"20250305 5x", "001"},
      {"20250305 -5", "001"},
      {"20250305 4294967295", "001"},
      {"20250305 4294967294", "4294967295"},
      {"20250305\xFF 5", "001"},
      {"", "001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    testsupport::write_file(seq(), r.file);
    EXPECT_EQ(expand_file_name_rule_at("{序號}", "n", true, d2), r.expected);
  }
}

TEST_F(Rules, ConcurrentCommitsTakeDistinctNumbers) {
  const int kProcesses = 6;
  const int kEach = 8;
  const fs::path out = env_.root() / "numbers";
  fs::create_directories(out);
  // Six processes commit eight numbers each and write them to one file per process; a set as large
  // as the total shows no number went out twice.
  int failed = testsupport::run_in_processes(kProcesses, [&](int p) {
    std::string taken;
    for (int i = 0; i < kEach; ++i) taken += expand_file_name_rule("{序號}", "n", true) + "\n";
    testsupport::write_file(out / std::to_string(p), taken);
  });
  ASSERT_EQ(failed, 0);
  std::set<std::string> numbers;
  int total = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::string text = testsupport::read_file(out / std::to_string(p));
    for (size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1) {
      numbers.insert(text.substr(pos, eol - pos));
      ++total;
    }
  }
  EXPECT_EQ(total, kProcesses * kEach);
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace config
