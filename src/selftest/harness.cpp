#include "selftest/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <utility>

#include "util/data_folder.h"
#include "util/env.h"

namespace selftest {

std::string case_line(bool passed, const std::string& name, const std::string* message) {
  std::string text = name;
  if (!passed && message) text += "：" + *message;
  return std::string(passed ? "[OK]" : "[X] ") + " " + text;
}

std::string summary_line(const SelftestTally& t) {
  std::string verdict = t.failed == 0 ? "全部通過" : std::to_string(t.failed) + " 項沒過";
  return std::to_string(t.total) + " 項，" + verdict;
}

void print_line(SelftestRun& run, const std::string& text) {
  std::fprintf(run.out, "%s\n", text.c_str());
  std::fflush(run.out);
}

bool report_selftest_case(SelftestRun& run, const std::string& name, const util::Status& result) {
  ++run.tally.total;
  if (!result.ok()) ++run.tally.failed;
  print_line(run, case_line(result.ok(), name, result.ok() ? nullptr : &result.error().text));
  return result.ok();
}

bool check(SelftestRun& run, const std::string& name, bool condition) {
  ++run.tally.total;
  if (!condition) ++run.tally.failed;
  print_line(run, case_line(condition, name, nullptr));
  return condition;
}

namespace {

// The run's private folder: "<tmp>/zedid 自測 <pid>" plus a random suffix,
// made by mkdtemp (mode 0700). A predictable name in a shared /tmp would let
// another local user plant the components that the run executes.
fs::path make_run_folder() {
  const auto& e = util::env();
  std::string tmp = e.tmpdir && !e.tmpdir->empty() ? *e.tmpdir : "/tmp";
  std::string tmpl =
      (fs::path(tmp) / ("zedid 自測 " + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw SelftestAbort("無法建立自測資料夾：" + tmpl);
  return tmpl;
}

void set_env(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) != 0)
    throw SelftestAbort(std::string("無法設定環境變數 ") + name);
}

}  // namespace

uint32_t run_groups(const std::vector<CaseGroup>& groups, std::vector<std::string> samples,
                    std::FILE* out) {
  SelftestRun run;
  run.out = out;
  run.samples = std::move(samples);
  run.data_folder = make_run_folder();
  // Every child started later inherits these: its own data folder, no tray
  // or window, and listeners moved by 100 beside a running agent of the user.
  set_env("ZEDID_HOME", run.data_folder.string());
  set_env("ZEDID_NOUI", "1");
  set_env("ZEDID_PORT", "19261");
  util::reload_env();  // before any case or thread
  auto [test_folder, outcome] = util::data_subfolder("測試 檔案");
  if (outcome) throw SelftestAbort("無法建立測試資料夾：" + test_folder.string());
  run.test_folder = test_folder;

  try {
    for (CaseGroup g : groups) g(run);
  } catch (const EngineGateFailed& gate) {
    print_line(run, "引擎無法載入，其餘略過");
    return 1;
  }

  if (!util::env().zedid_keep) {
    std::error_code ec;
    fs::remove_all(run.data_folder, ec);
  }
  print_line(run, summary_line(run.tally));
  return run.tally.failed;
}

int exit_code_for(uint32_t failed) { return failed == 0 ? 0 : 1; }

}  // namespace selftest
