/*
 * Checks engine::plan_split, which turns a page count, a mode, a per-part size and range text into
 * labelled parts of zero-based page indices, or into an error with a message. Mode 1 cuts every n
 * pages, mode 2 reads 1-based ranges, and the other modes tried here give one unlabelled part with
 * every page.
 */
#include "engine/split_plan.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using Pages = std::vector<uint64_t>;

// One part the plan should yield: its label and its pages in order, zero-based, so the range 3-1
// gives 2, 1, 0.
struct Expected {
  std::string label;
  Pages pages;
};

TEST(SplitPlan, Table) {
  struct Row {
    const char* name;
    uint64_t count;
    uint8_t mode;
    uint64_t n;
    std::string ranges;
    std::vector<Expected> parts;  // when no message
    std::string message;
  };
  const std::vector<Row> rows = {
      {"5 pages by 2", 5, 1, 2, "", {{"01", {0, 1}}, {"02", {2, 3}}, {"03", {4}}}, ""},
      {"0 per part counts as 1", 2, 1, 0, "", {{"01", {0}}, {"02", {1}}}, ""},
      {"no pages, no parts", 0, 1, 3, "", {}, ""},
      {"open range and full-width comma",
       5,
       2,
       0,
       "1-2，4-",
       {{"第1-2頁", {0, 1}}, {"第4-頁", {3, 4}}},
       ""},
      {"reversed, blanks dropped from the label",
       5,
       2,
       0,
       " 3-1 ; 1 - 3 ",
       {{"第3-1頁", {2, 1, 0}}, {"第1-3頁", {0, 1, 2}}},
       ""},
      {"full-width semicolon and enumeration comma",
       5,
       2,
       0,
       "1；２、5",
       {{"第1頁", {0}}, {"第２頁", {1}}, {"第5頁", {4}}},
       ""},
      {"beyond the last page", 5, 2, 0, "1-9", {}, "頁面範圍「1-9」看不懂或超過總頁數 5"},
      {"separators only", 5, 2, 0, " ,，、; ；　", {}, "請填拆分的範圍，例 1-3, 4-10"},
      {"blank text", 5, 2, 0, "   ", {}, "請填拆分的範圍，例 1-3, 4-10"},
      {"no split", 3, 0, 9, "1", {{"", {0, 1, 2}}}, ""},
      {"unknown mode", 2, 7, 1, "", {{"", {0, 1}}}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = engine::plan_split(row.count, row.mode, row.n, row.ranges);
    // A non-empty message marks a row that must fail with exactly that text, and its parts are not
    // checked.
    if (!row.message.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, row.message);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_EQ(r->size(), row.parts.size());
    for (size_t i = 0; i < row.parts.size(); ++i) {
      EXPECT_EQ((*r)[i].label, row.parts[i].label);
      EXPECT_EQ((*r)[i].pages, row.parts[i].pages);
    }
  }
}

// Labels are zero-padded to the number of digits in the part count: 12 parts give 01 to 12, and
// 150 parts give 001 to 150, with the last part holding page index 149.
TEST(SplitPlan, LabelWidthFollowsThePartCount) {
  auto twelve = engine::plan_split(12, 1, 1, "");
  ASSERT_TRUE(twelve.ok());
  EXPECT_EQ(twelve->front().label, "01");
  EXPECT_EQ(twelve->back().label, "12");
  auto many = engine::plan_split(150, 1, 1, "");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 150u);
  EXPECT_EQ(many->front().label, "001");
  EXPECT_EQ(many->back().label, "150");
  EXPECT_EQ(many->back().pages, Pages{149});
}

}  // namespace
