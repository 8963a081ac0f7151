/*
 * Checks parse_page_ranges, which turns a user's page text and a page count into zero-based page
 * indexes or an exact error message. The table sets the accepted forms: one-based numbers, ranges
 * in either direction, open ends, full-width digits, and several separator and dash marks, with
 * duplicates and order kept. The random test builds only well-formed texts and checks that each
 * index stays below the count.
 */
#include "util/page_ranges.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace util {
namespace {

using Pages = std::vector<uint64_t>;

TEST(PageRanges, Table) {
  const std::string bad = "看不懂或超過總頁數";
  struct Row {
    const char* text;
    // The total number of pages. With 0, an empty text still gives an empty list, but "-" is
    // refused.
    uint64_t count;
    // Expected zero-based indexes in output order. For example, "3,1-2,2" with count 5 gives 2,
    // then 0 and 1, then 1 again.
    Pages pages;
    const char* error;  // exact message, or nullptr
  } rows[] = {
      {"1,3-5", 5, {0, 2, 3, 4}, nullptr},
      {"１，４－", 5, {0, 3, 4}, nullptr},
      {"3-1", 5, {2, 1, 0}, nullptr},
      {"5～3", 5, {4, 3, 2}, nullptr},
      {"2~3", 5, {1, 2}, nullptr},
      {"2–3、5", 5, {1, 2, 4}, nullptr},
      {" 1 - 2 ; 4 ", 5, {0, 1, 3}, nullptr},
      {"\u30001\u00a0-\t2\u2028", 5, {0, 1}, nullptr},
      {"-3", 5, {0, 1, 2}, nullptr},
      {"-", 5, {0, 1, 2, 3, 4}, nullptr},
      {"", 5, {0, 1, 2, 3, 4}, nullptr},
      {"   ", 5, {0, 1, 2, 3, 4}, nullptr},
      {"", 0, {}, nullptr},
      {"+2", 5, {1}, nullptr},
      {"007", 9, {6}, nullptr},
      {"2,2", 5, {1, 1}, nullptr},
      {"3,1-2,2", 5, {2, 0, 1, 1}, nullptr},
      {",2,,", 5, {1}, nullptr},
      {"0", 5, {}, "頁面範圍「0」看不懂或超過總頁數 5"},
      {"6", 5, {}, "頁面範圍「6」看不懂或超過總頁數 5"},
      {"a", 5, {}, "頁面範圍「a」看不懂或超過總頁數 5"},
      {"1,２ ０", 5, {}, "頁面範圍「20」看不懂或超過總頁數 5"},
      {"1-9999999999999999999999",
       5,
       {},
       "頁面範圍「1-9999999999999999999999」看不懂或超過總頁數 5"},
      {"18446744073709551616", 5, {}, "頁面範圍「18446744073709551616」看不懂或超過總頁數 5"},
      {"-", 0, {}, "頁面範圍「-」看不懂或超過總頁數 0"},
      {"+", 5, {}, "頁面範圍「+」看不懂或超過總頁數 5"},
      {"2-+", 5, {}, "頁面範圍「2-+」看不懂或超過總頁數 5"},
      {"++2", 5, {}, "頁面範圍「++2」看不懂或超過總頁數 5"},
      {"1-2-3", 5, {}, "頁面範圍「1-2-3」看不懂或超過總頁數 5"},
      {"1；2", 5, {}, "頁面範圍「1；2」看不懂或超過總頁數 5"},
      {"1,x,2", 5, {}, "頁面範圍「x」看不懂或超過總頁數 5"},
      {",,,", 5, {}, "頁面範圍沒有任何一頁"},
      {"，、", 3, {}, "頁面範圍沒有任何一頁"},
      {"，、", 0, {}, "頁面範圍沒有任何一頁"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " / " + std::to_string(r.count));
    auto result = parse_page_ranges(r.text, r.count);
    // An error row expects failure with the exact text. The message quotes only the bad piece:
    // "1,x,2" reports "x", and "1,２ ０" reports "20".
    if (r.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text, r.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result.value(), r.pages);
    }
  }
}

TEST(PageRanges, RandomValidTextsStayBelowTheCount) {
  // The fixed seed 7 makes all 300 rounds build the same texts on every run.
  std::mt19937 rng(7);
  const char* separators[] = {",", "，", "、", ";", " , "};
  const char* dashes[] = {"-", "－", "～", "~", "–"};
  for (int round = 0; round < 300; ++round) {
    uint64_t count = 1 + rng() % 40;
    std::string text;
    size_t pieces = 1 + rng() % 5;
    for (size_t p = 0; p < pieces; ++p) {
      if (p) text += separators[rng() % 5];
      // Both ends are drawn from 1..count, so every generated number is in range and any failure
      // comes from the parser.
      uint64_t a = 1 + rng() % count;
      uint64_t b = 1 + rng() % count;
      // The four shapes are a single page, a closed range, a range open at the start, and a range
      // open at the end.
      switch (rng() % 4) {
        case 0: text += std::to_string(a); break;
        case 1: text += std::to_string(a) + dashes[rng() % 5] + std::to_string(b); break;
        case 2: text += std::string(dashes[rng() % 5]) + std::to_string(b); break;
        default: text += std::to_string(a) + dashes[rng() % 5]; break;
      }
    }
    SCOPED_TRACE(text);
    auto result = parse_page_ranges(text, count);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_FALSE(result.value().empty());
    for (uint64_t index : result.value()) EXPECT_LT(index, count);
  }
}

}  // namespace
}  // namespace util
