/*
 * Tests the self-test harness: the result and summary line formats, run_groups tallying failures
 * into a captured stream, the temporary data folder it sets up and removes unless ZEDID_KEEP is
 * set, an engine gate that stops the remaining groups, and the mapping of a failure count to an
 * exit status of 0 or 1.
 */
#include "selftest/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>

#include "support/test_env.h"
#include "util/env.h"

namespace {

using selftest::SelftestRun;

TEST(SelftestHarness, LineFormats) {
  const std::string msg = "找不到檔案";
  EXPECT_EQ(selftest::case_line(true, "範圍 1,3-5", nullptr), "[OK] 範圍 1,3-5");
  // A failed line has two spaces after "[X]" so names line up with "[OK] "; a message follows a
  // full-width colon.
  EXPECT_EQ(selftest::case_line(false, "範圍 1,3-5", nullptr), "[X]  範圍 1,3-5");
  EXPECT_EQ(selftest::case_line(false, "原樣輸出", &msg), "[X]  原樣輸出：找不到檔案");
  EXPECT_EQ(selftest::summary_line({12, 0}), "12 項，全部通過");
  EXPECT_EQ(selftest::summary_line({12, 3}), "12 項，3 項沒過");
}

// Runs the groups into an open_memstream buffer; buf and len are only final after fclose, and the
// buffer is malloc'd, hence free.
std::string run_capture(const std::vector<selftest::CaseGroup>& groups, uint32_t* failed) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  *failed = selftest::run_groups(groups, {}, out);
  std::fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(SelftestHarness, TallyFolderAndKeep) {
  testsupport::IsolatedEnv env;
  // static, so the capture-free lambdas below can write it and it can be checked after run_groups
  // returns.
  static std::filesystem::path seen;
  uint32_t failed = 0;
  std::string out =
      run_capture({[](SelftestRun& r) {
                    seen = r.data_folder;
                    selftest::check(r, "a", true);
                    selftest::check(r, "b", false);
                    (void)selftest::report_selftest_case(r, "c", util::make_error("壞了"));
                    EXPECT_TRUE(std::filesystem::is_directory(r.test_folder));
                    EXPECT_EQ(r.test_folder.filename(), "測試 檔案");
                    // During a run the environment points ZEDID_HOME at the data folder and
                    // ZEDID_PORT at 19261.
                    EXPECT_EQ(util::env().zedid_home, r.data_folder.string());
                    EXPECT_EQ(util::env().zedid_port, "19261");
                  }},
                  &failed);
  // b and c failed, a passed: 2 of 3.
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(out, "[OK] a\n[X]  b\n[X]  c：壞了\n3 項，2 項沒過\n");
  EXPECT_TRUE(seen.filename().string().starts_with("zedid 自測 "));
  // The data folder is removed when the run ends.
  EXPECT_FALSE(std::filesystem::exists(seen));

  // ZEDID_KEEP counts when set even to an empty value; the folder then stays and the test removes
  // it itself.
  setenv("ZEDID_KEEP", "", 1);
  util::reload_env();
  (void)run_capture({[](SelftestRun& r) { seen = r.data_folder; }}, &failed);
  unsetenv("ZEDID_KEEP");
  EXPECT_TRUE(std::filesystem::exists(seen));
  std::filesystem::remove_all(seen);
}

TEST(SelftestHarness, EngineGateEndsTheRunWithOne) {
  testsupport::IsolatedEnv env;
  uint32_t failed = 0;
  std::string out = run_capture({[](SelftestRun& r) {
                                   selftest::check(r, "earlier", false);
                                   (void)selftest::report_selftest_case(
                                       r, "載入 PDFium", util::make_error("找不到 PDFium"));
                                   throw selftest::EngineGateFailed("gate");
                                 },
                                 [](SelftestRun& r) { selftest::check(r, "never", true); }},
                                &failed);
  // The gate stops the run: the second group never runs, no summary line is printed, and failed is
  // 1 although two cases failed.
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(out, "[X]  earlier\n[X]  載入 PDFium：找不到 PDFium\n引擎無法載入，其餘略過\n");
}

// An exit status keeps only its low 8 bits, so returning 256 failures as the status would read as
// 0.
TEST(SelftestHarness, ExitCodeIsZeroOrOneOnly) {
  // 256 failures must not wrap to a zero exit status.
  testsupport::IsolatedEnv env;
  uint32_t failed = 0;
  run_capture({[](SelftestRun& r) {
                for (int i = 0; i < 256; ++i) selftest::check(r, "case", false);
              }},
              &failed);
  EXPECT_EQ(failed, 256u);
  for (uint32_t n : {0u, 1u, 255u, 256u, 257u, 512u, UINT32_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(selftest::exit_code_for(n), n == 0 ? 0 : 1);
  }
}

}  // namespace
