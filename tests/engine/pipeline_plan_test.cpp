/*
 * Tests the planning helpers behind the page pipeline. They cover qpdf arguments for assembling
 * pages from several files, when a job is a plain copy, one bookmark per source file, and the
 * final qpdf stage with its encryption job. They also cover crop boxes on turned pages, sheet
 * layouts for several pages per sheet and temporary file names. A PageRef holds a path, a
 * zero-based page index and a rotation in degrees.
 */
#include "engine/pipeline_plan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>

#include "config/output_options.h"
#include "engine/qpdf/qpdf_runner.h"

namespace {

using config::PageRef;
using Args = std::vector<std::string>;

TEST(PipelinePlan, AssemblyArguments) {
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    Args expected;
  };
  // The first file is the main input. --pages lists runs of the same file with one-based page
  // numbers, joining rising neighbours as 1-2 and writing others with commas. Each turn follows
  // "--" as --rotate=+angle:positions, counted in the output: B's page 5 lands third, hence +90:3.
  const std::vector<Row> rows = {
      {"merge, reorder and rotate",
       {{"A", 0, 0}, {"A", 1, 0}, {"B", 4, 90}, {"A", 5, 0}},
       {"A", "--pages", "A", "1-2", "B", "5", "A", "6", "--", "--rotate=+90:3", "W"}},
      {"a page twice", {{"A", 0, 0}, {"A", 0, 0}}, {"A", "--pages", "A", "1,1", "--", "W"}},
      {"descending pages",
       {{"A", 2, 0}, {"A", 1, 0}, {"A", 0, 0}},
       {"A", "--pages", "A", "3,2,1", "--", "W"}},
      {"odd rotations",
       {{"A", 0, -90}, {"A", 1, 450}, {"A", 2, 360}, {"A", 3, 180}, {"A", 4, 270}},
       {"A", "--pages", "A", "1-5", "--", "--rotate=+90:2", "--rotate=+180:4", "--rotate=+270:1,5",
        "W"}},
      {"one path spelled two ways is one group",
       {{"/x/a.pdf", 0, 0}, {"/x//a.pdf", 1, 0}},
       {"/x/a.pdf", "--pages", "/x/a.pdf", "1-2", "--", "W"}},
      {"a backslash is part of a name",
       {{"d\\a.pdf", 0, 0}, {"d/a.pdf", 1, 0}},
       {"d\\a.pdf", "--pages", "d\\a.pdf", "1", "d/a.pdf", "2", "--", "W"}},
  };
  // Angles are taken modulo 360, so -90 is 270, 450 is 90 and 360 needs no argument; output
  // positions sharing an angle share one argument, as in 1,5. Paths that are equal once
  // normalised, as with the doubled slash, form one group spelled as first seen, while a backslash
  // is an ordinary character.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine::assembly_args(row.pages, "W"), row.expected);
  }
}

TEST(PipelinePlan, PlainCopyOnlyForTheWholeFileUnturned) {
  std::vector<PageRef> whole = {{"/a.pdf", 0, 0}, {"/a.pdf", 1, 0}};
  // A plain copy needs every page of one file in order and unturned, and the count 2 must equal
  // the file's page count.
  EXPECT_TRUE(engine::is_plain_copy(whole, 2));
  EXPECT_FALSE(engine::is_plain_copy(whole, 3));
  auto turned = whole;
  turned[1].rotation = 360;  // still a turn in the page list: goes through qpdf
  EXPECT_FALSE(engine::is_plain_copy(turned, 2));
  EXPECT_FALSE(engine::is_plain_copy({{"/a.pdf", 1, 0}, {"/a.pdf", 0, 0}}, 2));
  EXPECT_FALSE(engine::is_plain_copy({{"/a.pdf", 0, 0}, {"/b.pdf", 1, 0}}, 2));
}

TEST(PipelinePlan, BookmarkEntries) {
  config::BookmarkTitles titles;
  titles["/d/a.pdf"] = "甲";
  // There is one entry per distinct file, at the zero-based output page where that file first
  // appears. /d//a.pdf is the same file as /d/a.pdf and adds no entry, so c.pdf is the third file,
  // at page 3. A file without a title gets the default title carrying its ordinal, and a single
  // file gets no bookmarks.
  auto e = engine::file_bookmark_entries(
      {{"/d/a.pdf", 0, 0}, {"/d/b.pdf", 0, 0}, {"/d//a.pdf", 1, 0}, {"/d/c.pdf", 0, 0}}, titles);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].title, "甲");
  EXPECT_EQ(e[0].page, 0u);
  EXPECT_EQ(e[1].title, "第 2 份");
  EXPECT_EQ(e[1].page, 1u);
  EXPECT_EQ(e[2].title, "第 3 份");
  EXPECT_EQ(e[2].page, 3u);
  EXPECT_TRUE(engine::file_bookmark_entries({{"/a", 0, 0}, {"/a", 1, 0}}, titles).empty());
}

TEST(PipelinePlan, FinalStage) {
  config::OutputOptions o;
  // With no options set there is no final stage and no arguments.
  auto none = engine::final_stage_plan(o, "in", "out", "owner", false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->args.empty());

  o.size = 2;
  // The last argument tells whether the qpdf at hand takes --jpeg-quality; with false the plan
  // further down has one argument fewer.
  auto small = engine::final_stage_plan(o, "in", "out", "owner", true);
  EXPECT_EQ(small->args,
            (Args{"in", "--object-streams=generate", "--recompress-flate", "--compression-level=9",
                  "--optimize-images", "--jpeg-quality=50", "out"}));
  EXPECT_FALSE(small->encrypted);
  o.size = 1;
  auto old_qpdf = engine::final_stage_plan(o, "in", "out", "owner", false);
  EXPECT_EQ(old_qpdf->args.size(), 6u) << "no --jpeg-quality for a qpdf that lacks it";

  o.size = 0;
  o.no_print = true;
  // Encryption goes through a job file named by kJobFileArgument, so the passwords live in
  // job_json and never on the command line.
  auto locked = engine::final_stage_plan(o, "in", "out", "owner", false);
  EXPECT_EQ(locked->args, (Args{"in", engine::kJobFileArgument, "out"}));
  EXPECT_EQ(nlohmann::json::parse(locked->job_json),
            nlohmann::json::parse(R"({"encrypt": {"userPassword": "", "ownerPassword": "owner",
                "256bit": {"print": "none", "modify": "none"}}})"));

  o.pw_on = true;
  // Quotes, a backslash and a leading -- must come through the JSON unchanged.
  o.open_pw = "-- \"密\" \\";
  o.no_copy = true;
  auto secret = engine::final_stage_plan(o, "in", "out", "owner", false);
  auto job = nlohmann::json::parse(secret->job_json);
  EXPECT_EQ(job["encrypt"]["userPassword"], o.open_pw);
  EXPECT_EQ(job["encrypt"]["256bit"]["extract"], "n");
  for (const auto& a : secret->args) EXPECT_EQ(a.find("密"), std::string::npos);

  // A password that is not valid UTF-8 is refused with kPasswordNotTextText.
  o.open_pw = "bad\xff";
  auto bad = engine::final_stage_plan(o, "in", "out", "owner", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, engine::kPasswordNotTextText);
}

// After a PDFium stage the final file gets object streams again, whatever
// else the final stage does, and never the option twice.
TEST(PipelinePlan, ObjectStreamsAfterPdfiumStages) {
  config::OutputOptions o;
  auto plain = engine::final_stage_plan(o, "in", "out", "owner", false);
  // Object streams go right after the input, before any job file argument. A size setting already
  // adds them, so a second call changes nothing.
  engine::add_object_streams(*plain, "in", "out");
  EXPECT_EQ(plain->args, (Args{"in", "--object-streams=generate", "out"}));

  o.no_print = true;
  auto locked = engine::final_stage_plan(o, "in", "out", "owner", false);
  engine::add_object_streams(*locked, "in", "out");
  EXPECT_EQ(locked->args,
            (Args{"in", "--object-streams=generate", engine::kJobFileArgument, "out"}));
  EXPECT_TRUE(locked->encrypted);

  o.no_print = false;
  o.size = 1;
  auto small = engine::final_stage_plan(o, "in", "out", "owner", false);
  const Args before = small->args;
  engine::add_object_streams(*small, "in", "out");
  EXPECT_EQ(small->args, before);
}

TEST(PipelinePlan, CropBoxOnTurnedPages) {
  // A box is l, b, r, t in points. Each row gives the displayed width and height, the number of
  // quarter turns, then left, top, width and height measured from the displayed top-left, with f
  // scaling the millimetre figures.
  const float f = engine::kPointsPerMm;
  struct Row {
    const char* name;
    engine::PageBox box;
    float wd, hd;
    int q;
    float l, t, w, h;
    std::optional<engine::PageBox> expected;
  };
  // With one quarter turn the page is displayed as 842 by 595, its displayed top-left maps to the
  // box's bottom-left, and the crop's width and height swap. A crop running past an edge is
  // clipped to the page, and one that starts beyond the page's width or height returns nothing.
  const std::vector<Row> rows = {
      {"upright A4",
       {0, 0, 595, 842},
       595,
       842,
       0,
       0,
       0,
       100 * f,
       60 * f,
       engine::PageBox{0, 842 - 60 * f, 100 * f, 842}},
      {"quarter turn keeps the displayed top-left",
       {0, 0, 595, 842},
       842,
       595,
       1,
       0,
       0,
       100 * f,
       60 * f,
       engine::PageBox{0, 0, 60 * f, 100 * f}},
      {"half turn",
       {0, 0, 595, 842},
       595,
       842,
       2,
       0,
       0,
       100 * f,
       60 * f,
       engine::PageBox{595 - 100 * f, 0, 595, 60 * f}},
      {"three quarters",
       {0, 0, 595, 842},
       842,
       595,
       3,
       0,
       0,
       100 * f,
       60 * f,
       engine::PageBox{595 - 60 * f, 842 - 100 * f, 595, 842}},
      {"offset box",
       {10, 20, 605, 862},
       595,
       842,
       0,
       10 * f,
       10 * f,
       50 * f,
       50 * f,
       engine::PageBox{10 + 10 * f, 862 - 60 * f, 10 + 60 * f, 862 - 10 * f}},
      {"right edge clipped",
       {0, 0, 595, 842},
       595,
       842,
       0,
       150 * f,
       0,
       100 * f,
       10 * f,
       engine::PageBox{150 * f, 842 - 10 * f, 595, 842}},
      {"beyond the right edge",
       {0, 0, 595, 842},
       595,
       842,
       0,
       300 * f,
       0,
       10 * f,
       10 * f,
       std::nullopt},
      {"beyond the bottom",
       {0, 0, 595, 842},
       595,
       842,
       0,
       0,
       400 * f,
       10 * f,
       10 * f,
       std::nullopt},
      {"negative offsets never grow the page",
       {0, 0, 595, 842},
       595,
       842,
       0,
       -20 * f,
       -20 * f,
       50 * f,
       50 * f,
       engine::PageBox{0, 842 - 30 * f, 30 * f, 842}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = engine::crop_page_box(row.box, row.wd, row.hd, row.q, row.l, row.t, row.w, row.h);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->l, row.expected->l, 0.01);
    EXPECT_NEAR(got->b, row.expected->b, 0.01);
    EXPECT_NEAR(got->r, row.expected->r, 0.01);
    EXPECT_NEAR(got->t, row.expected->t, 0.01);
  }
}

TEST(PipelinePlan, SheetsForSeveralPages) {
  struct Row {
    unsigned nup;
    float w, h;
    float sw, sh;
    size_t across, down;
  };
  // Two, six and eight pages per sheet turn the sheet to the other orientation, while four keeps
  // it. So a portrait A4 page, two up, gives a landscape sheet two across and one down, and a
  // square page keeps its square sheet.
  const std::vector<Row> rows = {
      {2, 595, 842, 842, 595, 2, 1}, {2, 842, 595, 595, 842, 1, 2}, {4, 595, 842, 595, 842, 2, 2},
      {6, 595, 842, 842, 595, 3, 2}, {6, 842, 595, 595, 842, 2, 3}, {8, 595, 842, 842, 595, 4, 2},
      {9, 842, 595, 595, 842, 2, 4}, {2, 500, 500, 500, 500, 2, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.nup) + " on " + std::to_string(r.w) + "x" + std::to_string(r.h));
    auto l = engine::nup_layout(r.nup, r.w, r.h);
    EXPECT_EQ(l.sheet_w, r.sw);
    EXPECT_EQ(l.sheet_h, r.sh);
    EXPECT_EQ(l.across, r.across);
    EXPECT_EQ(l.down, r.down);
  }
}

TEST(PipelinePlan, TemporaryTargetName) {
  // The last extension is replaced by the two numbers and .tmp; a name without an extension gets
  // them appended.
  EXPECT_EQ(engine::temporary_target("/d/report.pdf", 4711, 3), "/d/report.4711.3.tmp");
  EXPECT_EQ(engine::temporary_target("/d/report", 4711, 0), "/d/report.4711.0.tmp");
  EXPECT_EQ(engine::temporary_target("/d/a.b.pdf", 1, 2), "/d/a.b.1.2.tmp");
}

}  // namespace
