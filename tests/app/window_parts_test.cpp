// The window's pieces that need no window: the event channel, repaint
// handles, pictograph mapping, theme rows and styles, font choice and the
// screenshot encoders.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ios>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/channel.h"
#include "app/jobs.h"
#include "app/repaint.h"
#include "app/theme.h"
#include "gui/fonts.h"
#include "gui/pictographs.h"
#include "gui/screenshot.h"
#include "gui/theme_style.h"
#include "gui/view_state.h"
#include "platform/image_codec.h"
#include "platform/system_fonts.h"
#include "support/test_env.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Moving rx into a local that dies at the end of the block below destroys the only receiver, so
// the first send is accepted and the second is refused.
TEST(EventChannel, SendAfterReceiverIsGoneFails) {
  auto [tx, rx] = Channel<int>::make();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

// The thread owns the only sender, moved in, plus a copy it makes, so the channel has two senders
// at its peak.
TEST(EventChannel, RecvEndsWhenTheLastSenderIsGone) {
  auto [tx, rx] = Channel<int>::make();
  std::thread t([s = std::move(tx)] {
    s.send(7);
    auto copy = s;
    copy.send(8);
  });
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), 8);
  // Returns nullopt only once both senders are destroyed along with the thread's lambda; until
  // then recv has to wait for the values 7 and 8.
  EXPECT_EQ(rx.recv(), std::nullopt);
  t.join();
}

// Each of the four threads sends through its own copy of tx, so their sends interleave freely.
// Only the order within one sender is checked.
TEST(EventChannel, PerSenderOrderAcrossThreads) {
  auto [tx, rx] = Channel<std::pair<int, int>>::make();
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([s = tx, id] {
      for (int i = 0; i < kPerThread; ++i) s.send({id, i});
    });
  }
  // All threads are joined before draining, so every one of the 4 × 2000 pairs is already queued
  // when try_recv runs.
  for (auto& t : threads) t.join();
  int next[4] = {};
  int total = 0;
  // try_recv returns empty as soon as the queue is drained, even though tx and rx are both still
  // alive; next[id] must step 0, 1, 2… for each sender.
  while (auto v = rx.try_recv()) {
    EXPECT_EQ(v->second, next[v->first]++);
    ++total;
  }
  EXPECT_EQ(total, 4 * kPerThread);
}

// Of the two pending deadlines the earlier one is kept: asking for 500 ms and then 5 ms leaves the
// 5 ms one. Taking the deadline also clears it.
TEST(Repaint, DeadlinesAndShutdown) {
  int wakes = 0;
  RepaintHandle h([&] { ++wakes; });
  h.request_after(std::chrono::milliseconds(500));
  h.request_after(std::chrono::milliseconds(5));
  auto d = h.take_deadline();
  ASSERT_TRUE(d);
  // Well under 100 ms remain, so this is the 5 ms request and not the 500 ms one.
  EXPECT_LT(*d - RepaintHandle::Clock::now(), std::chrono::milliseconds(100));
  EXPECT_FALSE(h.take_deadline());
  // Both request_after calls came before any loop thread was set, and each one woke the loop once.
  EXPECT_EQ(wakes, 2);
  h.set_loop_thread(std::this_thread::get_id());
  h.request();  // the loop's own requests need no wake
  EXPECT_EQ(wakes, 2);
  // The copy shares h's state: shutting h down makes copy report not alive, and a request from
  // another thread then wakes nothing.
  RepaintHandle copy = h;
  h.shutdown();
  std::thread([copy] { copy.request(); }).join();
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(copy.alive());
}

// One job throws and one sleeps 50 ms. Both are started before finish, which may wait up to 5 s.
// The test expects exactly one report callback to have run and no job still counted as running.
TEST(Jobs, AThrowingBodyStillReportsAndFinishWaits) {
  JobRegistry jobs;
  std::atomic<int> reported{0};
  jobs.start(
      "boom", [] { throw std::runtime_error("x"); }, [&] { ++reported; });
  jobs.start(
      "slow", [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); },
      [&] { ++reported; });
  jobs.finish(std::chrono::milliseconds(5000));
  EXPECT_EQ(reported.load(), 1);
  EXPECT_EQ(jobs.running(), 0u);
}

// What the exit removes from work: names of a working file's form with our
// pid, files and folders alike; nothing of another process, no other form
// (a kept job's two extensions), and nothing behind a link.
TEST(Jobs, OwnWorkFilesGoOthersStay) {
  // Work names take the form number_pid_n.ext. Only names carrying this process's pid and a single
  // extension count as ours. A second pid (1), a double extension (.kept.pdf) or a free name
  // (notes.pdf) must survive.
  testsupport::IsolatedEnv env;
  const fs::path work = env.data() / "work";
  const std::string me = std::to_string(getpid());
  const fs::path outside = env.root() / "outside";
  testsupport::write_file(outside / "keep.pdf", "x");
  struct Row {
    std::string name;
    bool ours;
  };
  const std::vector<Row> rows = {
      {"1797295142598424459_" + me + "_10.pdf", true},
      {"1797295142598424460_" + me + "_11.data", true},
      {"1797295142598424461_" + me + "_12.d", true},  // a folder, with a file in it
      {"1797295142598424462_" + me + "_13.kept.pdf", false},
      {"1797295142598424463_1_14.pdf", false},
      {"notes.pdf", false},
  };
  for (const auto& r : rows) {
    // A ".d" row becomes a folder holding a file, so removal has to take a non-empty folder.
    if (r.name.ends_with(".d"))
      testsupport::write_file(work / r.name / "part.pdf", "x");
    else
      testsupport::write_file(work / r.name, "x");
  }
  // A link with our pid and the folder form points outside work. It is removed as a link, and its
  // target is never entered.
  const fs::path link = work / ("1797295142598424464_" + me + "_15.d");
  fs::create_directory_symlink(outside, link);
  // 4 = the three rows marked ours plus the link.
  EXPECT_EQ(remove_own_work_files(work), 4u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fs::exists(work / r.name), !r.ours);
  }
  EXPECT_FALSE(fs::is_symlink(link));
  // The link's target and the file in it are untouched.
  EXPECT_TRUE(fs::exists(outside / "keep.pdf"));
}

TEST(Pictographs, MappedToPrivateUseOneHelper) {
  // Known pictographs become private-use code points, three UTF-8 bytes each: EE 80 81 is U+E001.
  EXPECT_EQ(map_pictographs("💾 儲存"), "\xEE\x80\x81 儲存");  // U+E001
  EXPECT_EQ(map_pictographs("🖨 → 📄"), "\xEE\x80\x84 → \xEE\x80\x87");
  EXPECT_EQ(map_pictographs("🗑️"), "\xEE\x80\x82");  // variation selector dropped
  // Any other astral character gets a stand-in of its own, the same each
  // time, which maps back.
  const std::string grin = map_pictographs("😀");
  EXPECT_EQ(grin, map_pictographs("😀"));
  EXPECT_NE(grin, map_pictographs("🔥"));
  EXPECT_GE(pictograph_slot(U'😀'), kOtherAstralBase);
  EXPECT_EQ(pictograph_source(pictograph_slot(U'😀')), U'😀');
  EXPECT_EQ(unmap_pictographs(map_pictographs("😀機🔥 💾")), "😀機🔥 💾");
  EXPECT_EQ(pictograph_source(U'機'), 0u);
  // The literal is split so that 'b' is not read as a further hex digit of \xFF. The invalid byte
  // comes back as U+FFFD (EF BF BD).
  EXPECT_EQ(map_pictographs("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(map_pictographs("plain ASCII"), "plain ASCII");
  // Every entry of kPictographs gets its own slot: a duplicate slot would shrink the set.
  std::set<char32_t> slots;
  for (char32_t cp : kPictographs) slots.insert(pictograph_slot(cp));
  EXPECT_EQ(slots.size(), kPictographs.size());
  // A character that is neither a listed pictograph nor astral has no slot (0).
  EXPECT_EQ(pictograph_slot(U'A'), 0u);
}

TEST(Themes, RowsAndLookups) {
  EXPECT_EQ(kThemePalette[0].name, "深色");
  EXPECT_EQ(kThemePalette[3].name, "淺灰");
  EXPECT_TRUE(kThemePalette[0].dark);
  EXPECT_EQ(kThemePalette[0].failure, hex_rgb(0xE0B070));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(kThemePalette[i].failure, hex_rgb(0xB0480F)) << i;
  uint8_t before = current_theme();
  // An out-of-range theme number is stored as given, while theme() resolves it to row 3.
  set_current_theme(200);
  EXPECT_EQ(current_theme(), 200);
  EXPECT_EQ(&theme(), &kThemePalette[3]);
  // The current theme is process-wide, so it is put back for the tests that follow.
  set_current_theme(before);
}

TEST(Themes, StyleIsRebuiltWholeEachTime) {
  ImGuiStyle first = build_style(theme_row(0));
  ImGuiStyle light = build_style(theme_row(1));
  ImGuiStyle again = build_style(theme_row(0));
  // Building twice from the same row gives byte-identical colours, so nothing carries over from
  // the light build in between.
  EXPECT_EQ(std::memcmp(first.Colors, again.Colors, sizeof first.Colors), 0);
  EXPECT_NE(std::memcmp(first.Colors, light.Colors, sizeof first.Colors), 0);
  // Each channel is a byte over 255: text red 0xE8 gives about 0.91.
  EXPECT_EQ(first.Colors[ImGuiCol_Text].x, 0xE8 / 255.0f);
  EXPECT_EQ(first.Colors[ImGuiCol_WindowBg].x, 0x26 / 255.0f);
  EXPECT_EQ(first.FrameRounding, 6);
  EXPECT_EQ(first.ItemSpacing.x, 7);
  EXPECT_EQ(first.ItemSpacing.y, 5);
  EXPECT_EQ(first.FramePadding.x, 8);
}

// The width is clamped below at kMinPanelWidth. It is also clamped above, so the rest keeps
// kMinPanelWidth: 5000 with 340 and 1220 gives 1220 − 340 − kMinPanelWidth.
TEST(Layout, SplitterClampsAtNinetySix) {
  EXPECT_EQ(clamp_panel_width(10, 340, 1220), kMinPanelWidth);
  EXPECT_EQ(clamp_panel_width(300, 340, 1220), 300);
  EXPECT_EQ(clamp_panel_width(5000, 340, 1220), 1220 - 340 - kMinPanelWidth);
}

// The reader records every path it is asked for and fails only for the first one. Success on the
// second must stop the search before the third is read.
TEST(Fonts, FirstReadableCandidateWinsLaterOnesNeverOpened) {
  std::vector<fs::path> opened;
  auto reader = [&](const fs::path& p) -> std::optional<std::vector<unsigned char>> {
    opened.push_back(p);
    if (p == "/f/unreadable.ttc") return std::nullopt;
    return std::vector<unsigned char>{1, 2, 3};
  };
  auto got = first_readable_font({{"/f/unreadable.ttc", 3}, {"/f/ok.ttc", 3}, {"/f/third.ttc", 0}},
                                 reader);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->file.path, "/f/ok.ttc");
  EXPECT_EQ(got->file.face_index, 3);
  EXPECT_EQ(opened.size(), 2u);
  // A list with no readable candidate yields no font.
  EXPECT_FALSE(first_readable_font({{"/f/unreadable.ttc", 0}}, reader));
}

TEST(Fonts, TraditionalChineseFaceIsFoundThroughFontconfig) {
  auto list = cjk_font_candidates();
  ASSERT_FALSE(list.empty());
  // This depends on the fonts installed on the machine, so the test checks only when Noto Sans CJK
  // comes first.
  if (list.front().path.filename() != "NotoSansCJK-Regular.ttc")
    GTEST_SKIP() << "Noto Sans CJK not installed";
  EXPECT_EQ(list.front().face_index, 3);  // face 0 is the Japanese one
}

// A pictograph in a label is about as tall as the Han characters beside it
// and stands on the same baseline, at every text size.
TEST(Fonts, PictographsSitAtTheSizeOfTheTextBesideThem) {
  if (pictograph_font_candidates().empty() || cjk_font_candidates().empty())
    GTEST_SKIP() << "fonts missing";
  ui_text("💾 儲存 📁 開啟 🖨 列印");
  ImFontAtlas atlas;
  Fonts::get().build(atlas, 1.0f);
  if (!Fonts::get().has_cjk()) GTEST_SKIP() << "no CJK font";
  for (FontRole role : {FontRole::kSmall, FontRole::kBody, FontRole::kStrong, FontRole::kHeading}) {
    ImFont* font = Fonts::get().font(role);
    ASSERT_NE(font, nullptr);
    const ImFontGlyph* han = font->FindGlyphNoFallback(ImWchar(U'儲'));
    ASSERT_NE(han, nullptr);
    // Glyph heights are in atlas pixels. For a Han glyph 20 px tall, a pictograph must be 12 to 25
    // px tall and lie within 2 px of its top and bottom.
    const float han_h = han->Y1 - han->Y0;
    for (char32_t cp : {U'💾', U'📁', U'🖨'}) {
      const ImFontGlyph* pic = font->FindGlyphNoFallback(ImWchar(pictograph_slot(cp)));
      ASSERT_NE(pic, nullptr) << int(role);
      const float pic_h = pic->Y1 - pic->Y0;
      EXPECT_LE(pic_h, han_h * 1.25f) << "role " << int(role) << " U+" << std::hex << uint32_t(cp);
      EXPECT_GE(pic_h, han_h * 0.6f) << "role " << int(role) << " U+" << std::hex << uint32_t(cp);
      EXPECT_GE(pic->Y0, han->Y0 - 2.0f)
          << "role " << int(role);  // no taller than the line's characters
      EXPECT_LE(pic->Y1, han->Y1 + 2.0f) << "role " << int(role);  // no deeper below the baseline
      EXPECT_LE(pic->AdvanceX, font_size(role) * 1.6f) << "role " << int(role);
    }
  }
}

// An emoji the interface does not know (a typed watermark, a file name) is
// drawn from the fallback font that has it, not as U+FFFD.
TEST(Fonts, OtherAstralCharactersComeFromTheFallbackFonts) {
  if (pictograph_font_candidates().empty() || symbol_font_candidates().empty())
    GTEST_SKIP() << "fonts missing";
  ui_text("😀機🔥OK");
  ImFontAtlas atlas;
  Fonts::get().build(atlas, 1.0f);
  ImFont* font = Fonts::get().font(FontRole::kBody);
  ASSERT_NE(font, nullptr);
  for (char32_t cp : {U'😀', U'🔥'}) {
    // Astral characters are looked up at the slot map_pictographs gives them, not at their own
    // code point.
    const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(pictograph_slot(cp)));
    ASSERT_NE(g, nullptr) << std::hex << uint32_t(cp);
    EXPECT_GT(g->X1 - g->X0, 4.0f);  // ink, not an empty cell
  }
}

TEST(Screenshot, EncoderByExtension) {
  testsupport::TempDir dir;
  // A 7×5 picture with every pixel red 200, green and blue 0, alpha 255.
  platform::RgbaImage pic{7, 5, std::vector<uint8_t>(7 * 5 * 4, 0)};
  for (size_t i = 0; i < pic.pixels.size(); i += 4) {
    pic.pixels[i] = 200;
    pic.pixels[i + 3] = 255;
  }
  struct Row {
    const char* name;
    std::string magic;  // empty: nothing written
  } rows[] = {{"a.png", "\x89PNG"},
              {"b.PNG", "\x89PNG"},
              {"c.jpg", "\xFF\xD8\xFF"},
              {"d.jpeg", "\xFF\xD8\xFF"},
              {"e.bmp", "BM"},
              {"f.txt", ""},
              {"noext", ""}};
  // The extension picks the encoder, in either case (b.PNG). An unknown extension, or none,
  // returns false and writes no file.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path p = dir.path() / r.name;
    bool ok = write_screenshot_file(p.string(), pic);
    EXPECT_EQ(ok, !r.magic.empty());
    if (r.magic.empty()) {
      EXPECT_FALSE(fs::exists(p));
      continue;
    }
    std::string bytes = testsupport::read_file(p);
    EXPECT_EQ(bytes.substr(0, r.magic.size()), r.magic);
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(p.c_str(), &w, &h, &n, 4);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    // A tolerance of 4 allows for JPEG's lossy encoding of the red channel.
    EXPECT_NEAR(data[0], 200, 4);
    stbi_image_free(data);
  }
  // A folder that does not exist: reported, and no temporary file is left.
  EXPECT_FALSE(write_screenshot_file((dir.path() / "no/such/x.png").string(), pic));
}

}  // namespace
}  // namespace app
