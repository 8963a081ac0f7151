#include "engine/colour/gray_content.h"

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

const std::map<WrittenColour, ReadColour> kReadings = {
    {{WrittenSpace::kRgb, "0 0 0.8"}, {0, 0, 204}},       // luma 23
    {{WrittenSpace::kRgb, "1 0 0"}, {255, 0, 0}},         // luma 76
    {{WrittenSpace::kRgb, ".5 .5 .5"}, {128, 128, 128}},  // gray already
    {{WrittenSpace::kCmyk, "0 0 0 1"}, {35, 31, 32}},     // PDFium's black: luma 32
    {{WrittenSpace::kCmyk, "1 0 0 0"}, {0, 174, 239}},    // luma 129
    {{WrittenSpace::kCmykInitial, ""}, {35, 31, 32}},     // "/DeviceCMYK cs" alone
};

TEST(GrayContent, ColourOperatorsBecomeGray) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0 0 0.8 rg BT (x) Tj ET", "0.0902 g BT (x) Tj ET"},
      {"1 0 0 RG 0 0 m 1 1 l S", "0.29804 G 0 0 m 1 1 l S"},
      {"0 G 0.3 g", "0 G 0.3 g"},                            // gray stays as written
      {".5 .5 .5 rg", ".5 .5 .5 rg"},                        // reads gray: kept
      {"0 0 0 1 k 1 0 0 0 K", "0.12549 g 0.50588 G"},        // PDFium's CMYK readings
      {"/DeviceCMYK cs 1 0 0 0 sc", "0.12549 g 0.50588 g"},  // its first colour is black
      {"/DeviceRGB CS 1 0 0 SCN", "/DeviceRGB CS 0.29804 G"},
      {"/DeviceGray cs 0.4 sc", "/DeviceGray cs 0.4 sc"},
      // The space of sc comes back with Q.
      {"/DeviceRGB cs q 0 0 0 1 k Q 1 0 0 sc", "/DeviceRGB cs q 0.12549 g Q 0.29804 g"},
      // Operators inside strings, comments and dictionaries are not operators.
      {"BT (1 0 0 rg) Tj ET % 1 0 0 rg\n/P <</K 1>> BDC EMC",
       "BT (1 0 0 rg) Tj ET % 1 0 0 rg\n/P <</K 1>> BDC EMC"},
      {"[(a\\)b) -250 (c)] TJ 1 0 0 rg", "[(a\\)b) -250 (c)] TJ 0.29804 g"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto colours = content_colours(c.in);
    ASSERT_TRUE(colours);
    for (const WrittenColour& w : colours->colours) EXPECT_TRUE(kReadings.count(w)) << w.operands;
    auto out = gray_content(c.in, kReadings);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.out);
  }
}

TEST(GrayContent, WhatItCannotDoIsLeftAlone) {
  const char* cases[] = {
      "BI /W 1 /H 1 /CS /RGB /BPC 8 ID \xff\0\0 EI",  // an inline image cut short
      "/CS0 cs 1 0 0 sc",                             // a named colour space
      "1 0 rg",                                       // wrong operand count
      "/DeviceRGB cs 0.5 sc",
      "BT (unclosed Tj ET",
      ") 1 0 0 rg",  // a stray delimiter
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(content_colours(c));
    EXPECT_FALSE(gray_content(c, kReadings));
  }
  // A colour without a reading is no guess either.
  EXPECT_FALSE(gray_content("0.1 0.2 0.3 rg", kReadings));
  // A shading or a coloured pattern stays only where the caller says the
  // named resource draws in gray; an uncoloured pattern never does.
  const GrayPaintCheck sh0 = [](std::string_view name, bool pattern) {
    return name == "/Sh0" && !pattern;
  };
  const GrayPaintCheck any = [](std::string_view, bool) { return true; };
  for (const char* c : {"/Sh0 sh", "/Pattern cs /P0 scn"}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(content_colours(c));
    EXPECT_FALSE(gray_content(c, kReadings));
  }
  EXPECT_EQ(gray_content("1 0 0 rg /Sh0 sh", kReadings, {.paint_is_gray = sh0}),
            "0.29804 g /Sh0 sh");
  EXPECT_FALSE(gray_content("/Pattern cs /Sh0 scn", kReadings, {.paint_is_gray = sh0}));
  EXPECT_EQ(gray_content("/Pattern CS /P0 SCN", kReadings, {.paint_is_gray = any}),
            "/Pattern CS /P0 SCN");
  EXPECT_FALSE(gray_content("/Pattern cs 1 0 0 /P0 scn", kReadings, {.paint_is_gray = any}));
  EXPECT_FALSE(gray_content("/Pattern cs /P0 sc", kReadings, {.paint_is_gray = any}));
}

// Spaces named in the resources: device spaces under other names, and
// uncoloured patterns whose colour becomes gray in the pattern space over
// DeviceGray (the gray form's own name).
TEST(GrayContent, NamedSpacesAndUncolouredPatterns) {
  const NamedSpaces spaces = {{"/CS0", NamedSpace::kDeviceRgb},
                              {"/CK", NamedSpace::kDeviceCmyk},
                              {"/PR", NamedSpace::kPatternRgb},
                              {"/PG", NamedSpace::kPatternGray},
                              {"/PK", NamedSpace::kPatternCmyk}};
  const GrayPaintCheck any = [](std::string_view, bool) { return true; };
  struct Case {
    const char* in;
    const char* out;
    bool gray_space;  // the gray form sets kGrayPatternSpace
  };
  const Case cases[] = {
      {"/CS0 cs 1 0 0 sc", "/CS0 cs 0.29804 g", false},
      {"/CK cs 1 0 0 0 sc", "0.12549 g 0.50588 g", false},
      {"/PR cs 1 0 0 /T1 scn 0 0 9 9 re f", "/PatternGray cs 0.29804 /T1 scn 0 0 9 9 re f", true},
      {"/PR CS 0 0 0.8 /T1 SCN", "/PatternGray CS 0.0902 /T1 SCN", true},
      {"/PK cs 0 0 0 1 /T#31 scn", "/PatternGray cs 0.12549 /T#31 scn", true},
      {"/PG cs 0.5 /T1 scn", "/PG cs 0.5 /T1 scn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto colours = content_colours(c.in, spaces);
    ASSERT_TRUE(colours);
    EXPECT_EQ(colours->gray_pattern_space, c.gray_space);
    EXPECT_EQ(gray_content(c.in, kReadings, {.paint_is_gray = any, .spaces = &spaces}), c.out);
  }
  for (const char* c : {"/PR cs /T1 scn", "/PR cs 1 0 0 /T1 sc", "/PR cs 1 0 /T1 scn",
                        "/PR cs 1 0 0 0 scn", "/Other cs"}) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(gray_content(c, kReadings, {.paint_is_gray = any, .spaces = &spaces}));
  }
  // The pattern itself must draw in gray.
  EXPECT_FALSE(gray_content("/PR cs 1 0 0 /T1 scn", kReadings, {.spaces = &spaces}));
}

// An indexed inline picture over RGB keeps its samples, filtered or not,
// and takes a palette of lumas; one over gray stays as written.
TEST(GrayContent, InlineIndexedPictures) {
  using namespace std::string_literals;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BI /W 2 /H 1 /CS [/I /RGB 1 <ff00000000ff>] /BPC 8 ID \x00\x01 EI"s,
       "BI /BPC 8 /CS [/I /G 1 <4c1d>] /H 1 /W 2 ID \x00\x01 EI"s},
      {"BI /W 2 /H 1 /ColorSpace [/Indexed /DeviceRGB 0 (\\377\\377\\000)] /BPC 1 /F /AHx /D [1 0] "
       "ID "
       "40> EI Q",
       "BI /BPC 1 /ColorSpace [/I /G 0 <e2>] /D [1 0] /F /AHx /H 1 /W 2 ID 40> EI Q"},
      {"BI /W 1 /H 1 /CS [/I /G 1 <00ff>] /BPC 8 ID \x01 EI",
       "BI /W 1 /H 1 /CS [/I /G 1 <00ff>] /BPC 8 ID \x01 EI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_TRUE(content_colours(c.in));
    EXPECT_EQ(gray_content(c.in, kReadings), c.out);
  }
  // A palette shorter than its highest index, a CMYK base.
  for (const char* c : {"BI /W 1 /H 1 /CS [/I /RGB 1 <ff0000>] /BPC 8 ID \x01 EI",
                        "BI /W 1 /H 1 /CS [/I /CMYK 0 <ff000000>] /BPC 8 ID \x02 EI"}) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(gray_content(c, kReadings));
  }
}

// A form stays as it is only when it is gray and drawn with gray colours
// current: it would inherit any other.
TEST(GrayContent, FormsMayStayWhenGray) {
  const GrayFormCheck gray = [](std::string_view name) { return name == "Fm0"; };
  auto used = content_colours("q 2 0 0 2 0 0 cm /Fm0 Do Q /Im1 Do");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->xobjects, (std::set<std::string>{"Fm0", "Im1"}));
  EXPECT_EQ(gray_content("/Fm0 Do 1 0 0 rg", kReadings, {.form_is_gray = gray}),
            "/Fm0 Do 0.29804 g");
  EXPECT_EQ(gray_content("q 1 0 0 RG Q /Fm0 Do", kReadings, {.form_is_gray = gray}),
            "q 0.29804 G Q /Fm0 Do");
  EXPECT_EQ(gray_content(".5 .5 .5 rg /Fm0 Do", kReadings, {.form_is_gray = gray}),
            ".5 .5 .5 rg /Fm0 Do");
  EXPECT_FALSE(
      gray_content("1 0 0 rg /Fm0 Do", kReadings, {.form_is_gray = gray}));  // would draw red
  EXPECT_FALSE(gray_content("1 0 0 RG /Fm0 Do", kReadings, {.form_is_gray = gray}));
  EXPECT_FALSE(gray_content("/Im1 Do", kReadings, {.form_is_gray = gray}));  // a picture, or colour
  EXPECT_FALSE(gray_content("/Fm0 Do", kReadings));                          // nothing known
  EXPECT_EQ(gray_content("/F#6d0 Do", kReadings, {.form_is_gray = gray}),
            "/F#6d0 Do");  // the name as read
  // Forms the caller makes gray take their colours from the content made
  // gray; whether they can be made gray is still asked.
  EXPECT_EQ(
      gray_content("1 0 0 rg /Fm0 Do", kReadings, {.form_is_gray = gray, .forms_made_gray = true}),
      "0.29804 g /Fm0 Do");
  EXPECT_FALSE(gray_content("/Im1 Do", kReadings, {.form_is_gray = gray, .forms_made_gray = true}));

  EXPECT_TRUE(content_reads_gray("0 g .5 .5 .5 rg 10 w 0 0 m 1 1 l S /Fm0 Do", kReadings, gray));
  EXPECT_TRUE(content_reads_gray("", kReadings, gray));
  EXPECT_FALSE(content_reads_gray("1 0 0 rg", kReadings, gray));
  EXPECT_FALSE(content_reads_gray("/Im1 Do", kReadings, gray));
  EXPECT_FALSE(content_reads_gray("/Sh0 sh", kReadings, gray));
}

TEST(GrayContent, GrayOperand) {
  EXPECT_EQ(gray_operand(0), "0");
  EXPECT_EQ(gray_operand(255), "1");
  EXPECT_EQ(gray_operand(128), "0.50196");
  EXPECT_EQ(gray_operand(51), "0.2");
}

}  // namespace
}  // namespace engine
