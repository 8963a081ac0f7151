/*
 * Tests the quick-set presets file and the check on set names. Each line of presets.txt holds a
 * port, a name, a folder and a rule split by tabs, then optional key=value fields. load_quick_sets
 * reads the file from the isolated data folder and skips unreadable lines one at a time.
 * save_quick_sets writes quick_sets_file_text for the given sets and then the lines it could not
 * read. check_quick_set_name returns nullopt for an accepted name and a message otherwise.
 */
#include "config/quick_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/app_config.h"
#include "support/test_env.h"

namespace config {
namespace {

// Each test gets its own IsolatedEnv, so no presets file carries over from one test to the next.
class PresetsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return env_.data() / "presets.txt"; }
  testsupport::IsolatedEnv env_;
};

// A line needs the four base fields. The port must be decimal, fit in 16 bits and have no blanks,
// though a leading plus passes. nup defaults to 1, a later key overrides an earlier one, and
// fields without "=" or with unknown keys are ignored.
TEST_F(PresetsFile, LineTable) {
  struct Row {
    const char* name;
    std::string line;
    bool read;
    uint16_t port;
    uint8_t nup;
  } rows[] = {
      {"port above 16 bits", "70000\tn\t/f\tr", false, 0, 0},
      {"port word", "abc\tn\t/f\tr", false, 0, 0},
      {"port empty", "\tn\t/f\tr", false, 0, 0},
      {"port with blank", "19163 \tn\t/f\tr", false, 0, 0},
      {"port with plus", "+19163\tn\t/f\tr", true, 19163, 1},
      {"three fields", "19163\tn\t/f", false, 0, 0},
      {"four base fields", "19163\tn\t/f\tr", true, 19163, 1},
      {"option field", "19164\tn\t/f\tr\tnup=2", true, 19164, 2},
      {"field without = and unknown key", "19165\tn\t/f\tr\tnup\tfoo=1", true, 19165, 1},
      {"later field wins", "19166\tn\t/f\tr\tnup=2\tnup=4", true, 19166, 4},
      {"empty texts kept", "0\t\t\t", true, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The whole file is rewritten with one line per row, so a row loads either one set or none.
    testsupport::write_file(file(), r.line + "\n");
    auto sets = load_quick_sets();
    ASSERT_EQ(sets.size(), r.read ? 1u : 0u);
    if (!r.read) continue;
    EXPECT_EQ(sets[0].port, r.port);
    EXPECT_EQ(sets[0].options.nup, r.nup);
  }
}

TEST_F(PresetsFile, BadLinesAreSkippedOneByOne) {
  // The CRLF ending is stripped, since the rule reads back as exactly "{名稱}". The blank line and
  // "bad" are skipped, and an option value is split at its first "=", so "x=y" stays whole.
  testsupport::write_file(file(), "19163\ta\t/a\t{名稱}\r\nbad\n\n19164\tb\t/b\tR\twm_text=x=y");
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].rule, "{名稱}");
  EXPECT_EQ(sets[1].name, "b");
  EXPECT_EQ(sets[1].options.wm_text, "x=y");
}

// One bad byte costs its own line only, and a save keeps the lines it could
// not read, so no set is lost without the user having seen it.
TEST_F(PresetsFile, ABadByteCostsOneLineAndSavingKeepsIt) {
  const std::string damaged = "19165\tc\xff\t/c\tR";
  testsupport::write_file(file(), "19163\ta\t/a\tR\n" + damaged + "\nbad\n19164\tb\t/b\tR\n");
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name, "a");
  EXPECT_EQ(sets[1].name, "b");

  sets.erase(sets.begin());  // the user deletes "a"
  save_quick_sets(sets);
  // The expected text is the kept sets first, then the unread lines in their original order, each
  // ending in a newline.
  EXPECT_EQ(testsupport::read_file(file()), quick_sets_file_text(sets) + damaged + "\nbad\n");
  ASSERT_EQ(load_quick_sets().size(), 1u);
}

TEST_F(PresetsFile, AFolderWithANulIsNoFolder) {
  using namespace std::string_literals;
  // A folder with a NUL reads as empty, but the set still loads and the next line is unaffected.
  testsupport::write_file(file(), "19163\ta\t/tmp\0/x\tR\n19164\tb\t/b\tR\n"s);
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].folder, "");
  EXPECT_EQ(sets[1].folder, "/b");
}

TEST_F(PresetsFile, SaveAndLoadRoundTrip) {
  QuickSet a;
  a.port = 19163;
  a.name = "報價\t單";
  a.folder = "/out\r\nx";
  a.rule = "{日期}_{名稱}";
  a.options.wm_text = "機\t密=1";
  a.options.wm_size = 12.5f;
  a.options.open_pw = "SECRET";
  a.options.pw_on = true;
  QuickSet b;
  b.port = 19199;
  b.name = "b";
  save_quick_sets({a, b});
  std::string text = testsupport::read_file(file());
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // Tab, CR and LF inside a text each become one space, so "\r\n" turns into two spaces. The two
  // saved lines together hold 2 × 38 tabs.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2 * 38);
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].port, 19163);
  EXPECT_EQ(sets[0].name, "報價 單");
  EXPECT_EQ(sets[0].folder, "/out  x");
  EXPECT_EQ(sets[0].rule, a.rule);
  EXPECT_EQ(sets[0].options.wm_text, "機 密=1");
  EXPECT_EQ(sets[0].options.wm_size, 12.5f);
  // The open password is never written, so pw_on comes back false.
  EXPECT_FALSE(sets[0].options.pw_on);
  EXPECT_TRUE(sets[0].options.open_pw.empty());
  // A set with only a port and a name loads with the default options.
  EXPECT_EQ(output_option_pairs(sets[1].options), output_option_pairs(default_output_options()));

  save_quick_sets({});
  EXPECT_EQ(testsupport::read_file(file()), "");
  EXPECT_TRUE(load_quick_sets().empty());
}

// Trimming also removes U+3000. Length is counted in characters, so twenty "字" pass even though
// they are 60 bytes. Length is checked before bad characters. "快存" is refused even with no such
// set, and the match against existing names ignores case.
TEST(QuickSetName, Table) {
  std::vector<QuickSet> existing(1);
  existing[0].name = "name";
  const std::string twenty = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "字";
    return s;
  }();
  const char* forbidden = "名稱不能有 \\ , ! \" : /";
  struct Row {
    const char* label;
    std::string name;
    std::optional<std::string> message;
  } rows[] = {
      {"blanks", " \t\u3000 ", "請輸入名稱"},
      {"empty", "", "請輸入名稱"},
      {"20 characters", twenty, std::nullopt},
      {"21 characters", twenty + "字", "名稱最多 20 個字"},
      {"20 after trimming", "  " + twenty + "  ", std::nullopt},
      {"too long wins over a bad character", twenty + "/", "名稱最多 20 個字"},
      {"slash", "A/B", forbidden},
      {"backslash", "A\\B", forbidden},
      {"comma", "A,B", forbidden},
      {"exclamation", "A!", forbidden},
      {"quote", "A\"", forbidden},
      {"colon", "A:B", forbidden},
      {"tab inside", "A\tB", forbidden},
      {"C1 control", "A\u0085B", forbidden},
      {"DEL", "A\x7F", forbidden},
      {"full-width slash allowed", "A／B", std::nullopt},
      {"quick-save name", "快存", "已經有這個名稱"},
      {"existing name with blanks", " name ", "已經有這個名稱"},
      {"case variant of an existing name", "NAME", "已經有這個名稱"},
      {"different name", "name2", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(check_quick_set_name(r.name, existing), r.message);
  }
}

}  // namespace
}  // namespace config
