/*
 * Checks how config.txt is read and written: per-key parsing with clamps and defaults, lines
 * dropped for bad UTF-8 or NULs, the menu probe, the default save folder, the writer's fixed line
 * list, bit-exact float round trips, and readers never seeing a half-written file. Each fixture
 * test writes config.txt into an isolated data folder and loads it with a probe that says no menu.
 * written_value then reads one key back through config_file_text, so expectations are stated in
 * written form, after any clamp or default.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <thread>

#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// The value of one key as config.txt would write it.
std::string written_value(const AppConfig& config, std::string_view key) {
  // Prepending a newline lets the first key match the same "\nkey=" pattern as every other; for
  // "dir=/a\nrule=x\n", looking up rule finds "\nrule=" and returns "x".
  std::string text = config_file_text(config);
  std::string prefix = "\n" + std::string(key) + "=";
  text.insert(0, "\n");
  size_t at = text.find(prefix);
  // A key the writer leaves out returns "<missing>", so the row fails instead of matching an
  // expected empty string.
  if (at == std::string::npos) return "<missing>";
  at += prefix.size();
  // Without a final newline, find gives npos, and npos - at makes substr run to the end of the
  // text.
  return text.substr(at, text.find('\n', at) - at);
}

class ConfigFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { testsupport::write_file(env_.data() / "config.txt", text); }
  AppConfig load() {
    // The probe answers false, so the menu setting never depends on the machine running the test.
    return load_config([] { return false; });
  }
  testsupport::IsolatedEnv env_;
};

TEST_F(ConfigFile, KeyValueTable) {
  // Each row is a whole config.txt and the value expected back after load and write; e.g.
  // wm_size=1e-50 parses to 0 and rises to the lower bound 6, wm_size=1000 falls to 300, and a CR
  // left on a last line without LF is written back as a blank.
  struct Row {
    const char* name;
    std::string file;  // config.txt contents
    const char* key;
    const char* expected;  // as written back
  } rows[] = {
      {"bad value gives the bad-value default, not the earlier one", "theme=1\ntheme=abc\n",
       "theme", "3"},
      {"theme above 3 kept", "theme=9\n", "theme", "9"},
      {"split_n zero", "split_n=0\n", "split_n", "1"},
      {"split_n plus", "split_n=+7\n", "split_n", "7"},
      {"split_n minus", "split_n=-3\n", "split_n", "1"},
      {"split_n past 32 bits", "split_n=4294967296\n", "split_n", "1"},
      {"split_n leading zeros", "split_n=007\n", "split_n", "7"},
      {"split_n two plus signs", "split_n=++7\n", "split_n", "1"},
      {"split_n plus minus", "split_n=+-7\n", "split_n", "1"},
      {"split_n blank after", "split_n=7 \n", "split_n", "1"},
      {"watch_orient clamped", "watch_orient=9\n", "watch_orient", "2"},
      {"orient clamped", "orient=7\n", "orient", "2"},
      {"nup kept", "nup=3\n", "nup", "3"},
      {"nup empty", "nup=5\nnup=\n", "nup", "1"},
      {"nup past a byte", "nup=256\n", "nup", "1"},
      {"after kept", "after=7\n", "after", "7"},
      {"after bad", "after=x\n", "after", "1"},
      {"wm_size above", "wm_size=1000\n", "wm_size", "300"},
      {"wm_size word", "wm_size=abc\n", "wm_size", "60"},
      {"wm_size inf", "wm_size=inf\n", "wm_size", "60"},
      {"wm_size nan", "wm_size=nan\n", "wm_size", "60"},
      {"wm_size exponent", "wm_size=1e3\n", "wm_size", "300"},
      {"wm_size leading blank", "wm_size= 50\n", "wm_size", "60"},
      {"wm_size underflow is zero, then clamped", "wm_size=1e-50\n", "wm_size", "6"},
      {"wm_size beyond float", "wm_size=1e39\n", "wm_size", "60"},
      {"wm_size plus and exponent", "wm_size=+1e2\n", "wm_size", "100"},
      {"wm_size exponent without digits", "wm_size=1e\n", "wm_size", "60"},
      {"wm_size hex float", "wm_size=0x1p3\n", "wm_size", "60"},
      {"wm_size lone point", "wm_size=.\n", "wm_size", "60"},
      {"wm_size point forms", "wm_size=.5e2\n", "wm_size", "50"},
      {"wm_size trailing point", "wm_size=70.\n", "wm_size", "70"},
      {"wm_size two signs", "wm_size=+-70\n", "wm_size", "60"},
      {"wm_alpha zero", "wm_alpha=0\n", "wm_alpha", "1"},
      {"hf_size below", "hf_size=2\n", "hf_size", "5"},
      {"stamp_mm below", "stamp_mm=0.2\n", "stamp_mm", "1"},
      {"stamp_mm bad", "stamp_mm=x\n", "stamp_mm", "35"},
      {"wm_angle unlimited", "wm_angle=720\n", "wm_angle", "720"},
      {"crop_w negative", "crop_w=-5\n", "crop_w", "-5"},
      {"crop_l negative underflow keeps its sign", "crop_l=-1e-50\n", "crop_l", "-0"},
      {"crop_h subnormal", "crop_h=1e-45\n", "crop_h",
       "0.000000000000000000000000000000000000000000001"},
      {"flag only for 1", "marks=true\n", "marks", "0"},
      {"flag 01", "quick_show=01\n", "quick_show", "0"},
      {"flag blank before", "fit_wide= 1\n", "fit_wide", "0"},
      {"flag 1", "watch_on=1\n", "watch_on", "1"},
      {"wm_red empty", "wm_red=\n", "wm_red", "0"},
      {"base_off pieces", "base_off= 19161 , x,19162,,70000\n", "base_off", "19161,19162"},
      {"base_off full-width blank trimmed", "base_off=\u300019161\u3000\n", "base_off", "19161"},
      {"base_off duplicates kept", "base_off=19162,19162\n", "base_off", "19162,19162"},
      {"base_off nothing valid empties", "base_off=19161\nbase_off=x\n", "base_off", ""},
      {"equals sign stays in the value", "dir=/a=b=c\n", "dir", "/a=b=c"},
      {"key with capital is unknown", "dir=/kept\nDir=/x\n", "dir", "/kept"},
      {"key with blank is unknown", "dir=/kept\ndir =/x\n", "dir", "/kept"},
      {"value keeps blanks", "rule= {名稱} \n", "rule", " {名稱} "},
      {"CRLF endings", "rule=a\r\nafter=2\r\n", "rule", "a"},
      {"last line without LF keeps its CR", "after=2\r\nrule=b\r", "rule", "b "},
      {"BOM makes the first key unknown", "\xEF\xBB\xBFtheme=1\n", "theme", "3"},
      {"a line without = is skipped", "theme\ntheme=2\n", "theme", "2"},
      {"invalid UTF-8 drops that line only", "rule=x\xFFy\ntheme=1\n", "theme", "1"},
      {"invalid UTF-8 line keeps the default", "rule=x\xC0\xAF\n", "rule", "{名稱}"},
      {"job field page_range unreachable", "page_range=1-2\n", "wm_text", "機密文件"},
      {"last line wins", "head=a\nhead=b\n", "head", "b"},
  };
  // config.txt is rewritten for every row, so no row sees another row's lines.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write(r.file);
    EXPECT_EQ(written_value(load(), r.key), r.expected);
  }
}

// The dir line ends in a cut three-byte UTF-8 sequence; only that line is dropped, while the lines
// before and after it still apply.
TEST_F(ConfigFile, InvalidLineLeavesTheOtherSettings) {
  write(
      "rule=R\ndir=/d\xE6\x96\n"
      "after=0\n");
  AppConfig c = load();
  EXPECT_EQ(c.rule, "R");
  EXPECT_EQ(c.after, 0);
  EXPECT_NE(c.dir, "/d\xE6\x96");
}

// A path can never hold a NUL: such a value is invalid and the key keeps its
// default; the other lines still count.
TEST_F(ConfigFile, APathWithANulKeepsTheDefault) {
  using namespace std::string_literals;
  const AppConfig defaults = default_app_config();
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one and never
  // reach the later lines.
  write("dir=/home/u\0/x\nwatch_in=/in\0\nwatch_out=/out\npaper=/p\0.pdf\nrule=R\n"s);
  AppConfig c = load();
  EXPECT_EQ(c.dir, defaults.dir);
  EXPECT_EQ(c.watch_in, defaults.watch_in);
  EXPECT_EQ(c.watch_out, "/out");
  EXPECT_EQ(c.options.paper, defaults.options.paper);
  EXPECT_EQ(c.rule, "R");
}

// The probe decides menu only when config.txt has no menu line; a menu line, even one with a bad
// value, settles it without calling the probe.
TEST_F(ConfigFile, MenuProbeRunsOnlyWithoutAMenuLine) {
  int calls = 0;
  auto probe = [&] {
    ++calls;
    return true;
  };
  EXPECT_TRUE(load_config(probe).menu);  // no file
  write("theme=1\n");
  EXPECT_TRUE(load_config(probe).menu);
  // Once for the missing file, once for the file without a menu line.
  EXPECT_EQ(calls, 2);
  write("menu=0\n");
  EXPECT_FALSE(load_config(probe).menu);
  write("menu=garbage\n");
  EXPECT_FALSE(load_config(probe).menu);
  EXPECT_EQ(calls, 2);
  // Without a probe argument, the installed hook decides; without a hook, false.
  write("");
  EXPECT_FALSE(load_config().menu);
  set_menu_probe([] { return true; });
  EXPECT_TRUE(load_config().menu);
  // The installed probe outlives this test, so it is cleared before the next one.
  set_menu_probe(nullptr);
}

TEST_F(ConfigFile, DefaultDirIsTheDocumentsFolder) {
  // $HOME in the user-dirs entry must resolve to home under the isolated root, giving the 文件
  // folder as the default dir.
  testsupport::write_file(env_.root() / "xdg-config" / "user-dirs.dirs",
                          "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/文件\"\n");
  EXPECT_EQ(load().dir, (env_.root() / "home" / "文件").native());
}

// Line breaks in values become blanks (two for CRLF), base_off keeps its given order, and none of
// the per-job fields or their values reach the file.
TEST_F(ConfigFile, WriterGivesTheFixedLinesAndNoJobField) {
  AppConfig c = default_app_config();
  c.dir = "/home/u/Documents";
  c.rule = "a\nb";
  c.split_ranges = "1\r\n2";
  c.base_off = {19162, 19161};
  c.options.page_range = "PAGE-RANGE-SECRET";
  c.options.pw_on = true;
  c.options.open_pw = "OPEN-PW-SECRET";
  c.options.no_print = true;
  c.options.no_copy = true;
  c.options.doc_label = "DOC-LABEL-SECRET";
  c.options.wm_size = 12.5f;
  save_config(c);
  const std::string expected =
      "dir=/home/u/Documents\nrule=a b\nafter=1\nquick_opts=0\nquick_show=1\ntheme=3\n"
      "sheets=0\nfit_wide=1\nmarks=1\nsplit=0\nsplit_n=1\nsplit_ranges=1  2\nwatch_on=0\n"
      "watch_in=\nwatch_out=\nwatch_opts=0\nwatch_orient=0\nmenu=0\nbase_off=19162,19161\n"
      "wm_text=機密文件\nwm_size=12.5\nwm_angle=45\nwm_alpha=20\nwm_red=1\nwm_tile=0\n"
      "num_fmt={頁}／{總}\nnum_pos=1\nnum_top=0\nstamp=\nstamp_mm=35\nstamp_x=20\nstamp_y=25\n"
      "stamp_last=1\npaper=\ncrop_l=0\ncrop_t=0\ncrop_w=100\ncrop_h=60\nsize=0\nnup=1\n"
      "orient=0\nwm_on=0\nnum_on=0\nstamp_on=0\npaper_on=0\ncrop_on=0\ngray=0\nnobg=0\n"
      "hf_on=0\nhead={名稱}\nfoot={日期}\nhead_pos=0\nfoot_pos=2\nhf_size=9\n";
  std::string file = testsupport::read_file(env_.data() / "config.txt");
  EXPECT_EQ(file, expected);
  // 54 keys, one per line, in a fixed order.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 54);
  for (const char* secret :
       {"SECRET", "page_range", "pw_on", "open_pw", "no_print", "no_copy", "doc_label"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  // Only the owner may read or write the file: mode 0600.
  EXPECT_EQ(fs::status(env_.data() / "config.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing but config.txt is left behind (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(env_.data()), fs::directory_iterator()), 1);
}

// Floats with no clamp take random bit patterns and must come back with identical bits, so -0.0,
// denormals and the largest magnitudes survive the decimal text.
TEST_F(ConfigFile, RoundTripKeepsEveryValue) {
  std::mt19937 rng(12345);
  const std::vector<float OutputOptions::*> unlimited = {
      &OutputOptions::wm_angle, &OutputOptions::stamp_x, &OutputOptions::stamp_y,
      &OutputOptions::crop_l,   &OutputOptions::crop_t,  &OutputOptions::crop_w,
      &OutputOptions::crop_h};
  auto random_float = [&] {
    for (;;) {
      // Random 32-bit patterns reach every exponent, subnormals included; only finite values are
      // kept.
      float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
      if (std::isfinite(f)) return f;
    }
  };
  for (int round = 0; round < 60; ++round) {
    AppConfig c = default_app_config();
    c.theme = static_cast<uint8_t>(rng());
    // OR with 1 keeps split_n nonzero, since a zero loads back as 1.
    c.split_n = static_cast<uint32_t>(rng()) | 1;
    // CR and LF come back as blanks, and an '=' inside a value survives because only the first one
    // splits key from value.
    c.watch_in = "/in\r\nx";
    c.options.head = "a\rb";
    c.options.wm_text = "x=y";
    for (auto field : unlimited) c.options.*field = random_float();
    // Edge values mixed in every few rounds.
    if (round % 4 == 0) {
      c.options.crop_l = std::numeric_limits<float>::max();
      c.options.crop_t = std::numeric_limits<float>::denorm_min();
      c.options.crop_w = -0.0f;
      c.options.crop_h = -std::numeric_limits<float>::max();
    }
    save_config(c);
    AppConfig back = load();
    SCOPED_TRACE(round);
    for (auto field : unlimited)
      EXPECT_EQ(std::bit_cast<uint32_t>(back.options.*field),
                std::bit_cast<uint32_t>(c.options.*field))
          << format_real(c.options.*field);
    EXPECT_EQ(back.theme, c.theme);
    EXPECT_EQ(back.split_n, c.split_n);
    EXPECT_EQ(back.watch_in, "/in  x");
    EXPECT_EQ(back.options.head, "a b");
    EXPECT_EQ(back.options.wm_text, "x=y");
  }
  AppConfig small = default_app_config();
  // wm_size 5 is written as is but clamped to 6 when read, so the lower bound applies on load, not
  // on save.
  small.options.wm_size = 5;
  save_config(small);
  EXPECT_NE(testsupport::read_file(env_.data() / "config.txt").find("\nwm_size=5\n"),
            std::string::npos);
  EXPECT_EQ(load().options.wm_size, 6);
}

TEST_F(ConfigFile, ReaderDuringWriterSeesOldOrNewValues) {
  AppConfig a = default_app_config();
  a.dir = "/a";
  // The two configs differ in dir, a 4000-byte text and hf_size; a read that mixes them counts as
  // torn.
  a.options.wm_text = std::string(4000, 'a');  // a file big enough to be torn
  a.options.hf_size = 11;
  AppConfig b = a;
  b.dir = "/b";
  b.options.wm_text = std::string(4000, 'b');
  b.options.hf_size = 22;
  save_config(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Alternates b, a, b, ...; the first write already changes the file from the saved a.
    for (int i = 0; i < 400; ++i) save_config(i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  int torn = 0;
  // Reads go on while the writer runs and at least 50 times in all; zero torn reads requires every
  // save to show up all at once.
  while (!done || reads < 50) {
    AppConfig c = load();
    bool is_a = c.dir == "/a" && c.options.wm_text == a.options.wm_text && c.options.hf_size == 11;
    bool is_b = c.dir == "/b" && c.options.wm_text == b.options.wm_text && c.options.hf_size == 22;
    if (!is_a && !is_b) ++torn;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// Job-only fields, an empty key, an unknown key and a key in the wrong case all leave the options
// at their defaults.
TEST(SetOutputOption, JobFieldsAndUnknownKeysAreUnreachable) {
  OutputOptions o;
  for (const char* key :
       {"page_range", "pw_on", "open_pw", "no_print", "no_copy", "doc_label", "", "foo", "NUP"})
    set_output_option(o, key, "1");
  OutputOptions d = default_output_options();
  // Since every set was ignored, this also shows a default-constructed OutputOptions writes the
  // same pairs as default_output_options.
  EXPECT_EQ(output_option_pairs(o), output_option_pairs(d));
  EXPECT_TRUE(o.page_range.empty() && o.open_pw.empty() && o.doc_label.empty());
  EXPECT_FALSE(o.pw_on || o.no_print || o.no_copy);
  // 35 option keys are written.
  EXPECT_EQ(output_option_pairs(d).size(), 35u);
}

// Only CR and LF change, each into one blank, so CRLF gives two; tabs and U+2028 pass through.
TEST(FlattenLineBreaks, EachBreakBecomesOneBlank) {
  EXPECT_EQ(flatten_line_breaks("a\nb"), "a b");
  EXPECT_EQ(flatten_line_breaks("a\r\nb\r"), "a  b ");
  EXPECT_EQ(flatten_line_breaks("a\tb\xE2\x80\xA8"), "a\tb\xE2\x80\xA8");  // only CR and LF
}

}  // namespace
}  // namespace config
