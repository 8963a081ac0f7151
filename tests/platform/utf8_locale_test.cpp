// The locale a child converter gets: a UTF-8 character set only where the
// inherited one is not UTF-8.
#include "platform/utf8_locale.h"

#include <gtest/gtest.h>

namespace {

// Each row gives the inherited LC_ALL, LC_CTYPE and LANG and the variables to add. The first
// non-empty of the three decides. When it lacks UTF-8, the fix goes into LC_ALL if LC_ALL decided,
// else into LC_CTYPE.
TEST(Utf8Locale, ChildrenGetOneOnlyWhenTheirsIsNotUtf8) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // none is an unset variable, unlike the empty string; both cases expect the same fix.
  const std::optional<std::string> none;
  const struct {
    const char* name;
    std::optional<std::string> lc_all, lc_ctype, lang;
    Vars expected;
  } rows[] = {
      {"nothing set", none, none, none, {{"LC_CTYPE", "C.UTF-8"}}},
      {"all empty", "", "", "", {{"LC_CTYPE", "C.UTF-8"}}},
      {"LANG=C", none, none, "C", {{"LC_CTYPE", "C.UTF-8"}}},
      {"LANG UTF-8", none, none, "zh_TW.UTF-8", {}},
      {"LANG utf8", none, none, "C.utf8", {}},
      {"LC_CTYPE UTF-8 over LANG=C", none, "C.UTF-8", "C", {}},
      {"LC_CTYPE Big5 over LANG UTF-8",
       none,
       "zh_TW.BIG5",
       "zh_TW.UTF-8",
       {{"LC_CTYPE", "C.UTF-8"}}},
      {"LC_ALL=POSIX outranks the rest", "POSIX", "C.UTF-8", "C.UTF-8", {{"LC_ALL", "C.UTF-8"}}},
      {"LC_ALL UTF-8", "en_US.UTF-8", "C", none, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::utf8_locale_env(row.lc_all, row.lc_ctype, row.lang), row.expected);
  }
}

}  // namespace
