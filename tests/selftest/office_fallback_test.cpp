// The Office fallback cases against an injected Office step (the real
// self-test runs them whenever LibreOffice can be driven through UNO).
#include "selftest/office_fallback_cases.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "office/office_convert.h"
#include "office/office_discovery.h"
#include "selftest/harness.h"
#include "support/test_env.h"
#include "util/env.h"
#include "util/file_kinds.h"
#include "util/result.h"

namespace {

struct Outcome {
  std::string lines;
  selftest::SelftestTally tally;
  bool hook_seen = false;     // the failure hook was on during the conversions
  bool hook_left_on = false;  // ... and still on afterwards
};

// Office "registered", its step failing through the hook, LibreOffice as
// ZEDID_SOFFICE says (a path, or empty for none).
Outcome run_cases(const std::string& soffice, bool word_registered = true,
                  bool drop_password = false) {
  testsupport::IsolatedEnv env;
  setenv("ZEDID_SOFFICE", soffice.c_str(), 1);
  util::reload_env();
  Outcome outcome;
  char* buf = nullptr;
  size_t len = 0;
  selftest::SelftestRun run;
  run.out = open_memstream(&buf, &len);
  run.data_folder = env.data();
  run.test_folder = env.root() / "測試 檔案";
  std::filesystem::create_directories(run.test_folder);

  office::OfficeParentHooks hooks;
  hooks.app_registered = [](util::OfficeKind) { return true; };
  selftest::OfficeFallbackSeams seams;
  seams.word_registered = [word_registered] { return word_registered; };
  seams.libreoffice_found = [] { return office::find_soffice().has_value(); };
  seams.convert = [&](const std::filesystem::path& s, const std::filesystem::path& d,
                      office::ConvertOptions o, int timeout_s) {
    outcome.hook_seen = util::env().zedid_fake_office_fail.has_value();
    // A converter that forgets the password rule: LibreOffice takes over.
    if (drop_password) o.password.clear();
    return office::convert_office_document_with(hooks, s, d, o, timeout_s);
  };
  selftest::office_fallback_cases(run, seams);
  std::fclose(run.out);
  outcome.lines.assign(buf, len);
  free(buf);
  outcome.tally = run.tally;
  outcome.hook_left_on = util::env().zedid_fake_office_fail.has_value();
  unsetenv("ZEDID_SOFFICE");
  util::reload_env();
  return outcome;
}

TEST(OfficeFallbackCases, SkippedWithoutWord) {
  Outcome o = run_cases("", false);
  EXPECT_EQ(o.lines, "");
  EXPECT_EQ(o.tally.total, 0u);
  EXPECT_FALSE(o.hook_seen);
}

TEST(OfficeFallbackCases, LibreOfficeTakesOverWithoutPasswordOnly) {
  // A LibreOffice that fails: the fallback is still what the case looks for.
  Outcome o = run_cases("/usr/bin/false");
  EXPECT_EQ(o.lines,
            "[OK] Office 失敗：改用 LibreOffice\n"
            "[OK] Office 失敗但有給密碼：不改用別的程式\n");
  EXPECT_EQ(o.tally.failed, 0u);
  EXPECT_TRUE(o.hook_seen);
  EXPECT_FALSE(o.hook_left_on);
}

TEST(OfficeFallbackCases, WithoutLibreOfficeTheHintIsGiven) {
  Outcome o = run_cases("");
  EXPECT_EQ(o.lines,
            "[OK] Office 失敗又沒 LibreOffice：提示用列印或裝 LibreOffice\n"
            "[OK] Office 失敗但有給密碼：不改用別的程式\n");
  EXPECT_FALSE(o.hook_left_on);
}

TEST(OfficeFallbackCases, AFallbackDespiteThePasswordFails) {
  Outcome o = run_cases("/usr/bin/false", true, true);
  EXPECT_NE(o.lines.find("[X]  Office 失敗但有給密碼：不改用別的程式\n"), std::string::npos)
      << o.lines;
  EXPECT_EQ(o.tally.failed, 1u);
}

}  // namespace
