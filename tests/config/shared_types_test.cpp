/*
 * Tests same_path, which compares paths component by component, and BookmarkTitles, whose lookups
 * treat different spellings of one path as the same key.
 */
#include "config/shared_types.h"

#include <gtest/gtest.h>

namespace config {
namespace {

// Extra slashes, "." and a trailing slash are ignored. Case, backslashes, "..", relative paths and
// trailing blanks all count.
TEST(SamePath, ComparesComponentsByteForByte) {
  struct Row {
    const char* other;
    bool same;
  } rows[] = {
      {"/x/a.pdf", true},  {"/x//a.pdf", true},  {"/x/./a.pdf", true}, {"/x/a.pdf/", true},
      {"//x/a.pdf", true}, {"/x/A.pdf", false},  {"/x\\a.pdf", false}, {"/y/../x/a.pdf", false},
      {"x/a.pdf", false},  {"/x/a.pdf ", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.other);
    EXPECT_EQ(same_path("/x/a.pdf", r.other), r.same);
  }
  EXPECT_EQ(path_key("/"), "/");
  EXPECT_EQ(path_key(""), "");
  EXPECT_EQ(path_key("./a//b/."), "a/b");
}

// Only two keys remain, and a third spelling still finds "A".
TEST(BookmarkTitles, FindsATitleUnderAnotherSpellingOfThePath) {
  BookmarkTitles titles;
  titles["/x//a.pdf"] = "A";
  titles["/x/b.pdf"] = "B";
  ASSERT_EQ(titles.size(), 2u);
  auto it = titles.find("/x/./a.pdf/");
  ASSERT_NE(it, titles.end());
  EXPECT_EQ(it->second, "A");
  EXPECT_EQ(titles.count("/x/A.pdf"), 0u);
}

}  // namespace
}  // namespace config
