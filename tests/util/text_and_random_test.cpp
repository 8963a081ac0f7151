/*
 * Checks the secure hex token generator and the UTF-8 helpers. Tokens must have the requested
 * length and alphabet, and must fail outright when the random source fails. UTF-8 text is either
 * validated strictly or decoded with replacements for bad bytes.
 */
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/random_token.h"
#include "util/result.h"
#include "util/utf8.h"

namespace {

TEST(RandomHexToken, LengthAlphabetAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // 24 random bytes give 48 lower-case hex digits. A repeat among 1000 tokens would point to a
    // weak source.
    auto t = util::random_hex_token(24);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomHexToken, FailureIsReportedNeverWeakened) {
  util::set_random_source_for_tests([](void*, size_t) { return false; });
  auto t = util::random_hex_token(24);
  // The source is restored before any assertion, so a failed check cannot leave the failing source
  // in place for later tests.
  util::set_random_source_for_tests(nullptr);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text, "無法產生安全亂數");
}

struct Utf8Row {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, StrictValidationAndLossyDecode) {
  const std::vector<Utf8Row> rows = {
      {"ascii", "abc", true, "abc"},
      {"cjk", "機密文件", true, "機密文件"},
      {"pictograph", "\xF0\x9F\x92\xBE", true, "\xF0\x9F\x92\xBE"},
      {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated", "a\xE6\xA9", false, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"latin1 byte", "caf\xE9", false, "caf\xEF\xBF\xBD"},
  };
  // Each invalid byte becomes one replacement character: the three-byte surrogate gives three, and
  // the cut-off sequence after "a" gives two.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(util::is_valid_utf8(row.bytes), row.valid);
    EXPECT_EQ(util::lossy_utf8(row.bytes), row.lossy);
  }
}

}  // namespace
