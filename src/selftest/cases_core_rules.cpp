// Cases: file-name rules, page ranges and the settings file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/free_names.h"
#include "config/output_options.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/test_documents.h"
#include "util/page_ranges.h"
#include "util/result.h"

namespace selftest {
namespace {

// Parses against a five-page document and compares the zero-based result exactly, so both order
// and repeats matter.
bool range_is(std::string_view text, std::vector<uint64_t> want) {
  auto r = util::parse_page_ranges(text, 5);
  return r.ok() && *r == want;
}

bool range_fails(std::string_view text) { return !util::parse_page_ranges(text, 5).ok(); }

}  // namespace

void cases_file_names(SelftestRun& run) {
  // The text before " - " and the extension are expected to be dropped and the slash turned into
  // an underscore.
  check(run, "檔名去前綴副檔名",
        config::title_to_file_name("Microsoft Word - 報價單 a/b.docx") == "報價單 a_b");
  check(
      run, "檔名保留字",
      config::title_to_file_name("CON") == "_CON" && config::title_to_file_name(" . ") == "未命名");
  // Only the suffix is checked because the date part varies; true requests a real expansion, as
  // opposed to the preview that the numbering cases request with false.
  std::string expanded = config::expand_file_name_rule("{日期}_{名稱}", "甲", true);
  check(run, "檔名規則", expanded.ends_with("_甲"));
  // Creating this file first makes the next free name take the " (2)" suffix; the damaged-input
  // cases later use this regular file as a parent that cannot hold a folder.
  write_bytes(run.test_folder / "同名.pdf", "x");
  check(run, "同名不覆蓋",
        config::unique_output_path(run.test_folder, "同名", "pdf").filename() == "同名 (2).pdf");
}

void cases_page_ranges(SelftestRun& run) {
  check(run, "範圍 1,3-5", range_is("1,3-5", {0, 2, 3, 4}));
  // Full-width digits, comma and dash must parse like ASCII; "4-" runs to the last page, giving
  // {3, 4} of five, and "3-1" stays descending.
  check(run, "範圍 全形、開放端、倒序",
        range_is("１，４－", {0, 3, 4}) && range_is("3-1", {2, 1, 0}));
  // Page 0, page 6 of five, a letter and a number too large for 64 bits must all be rejected.
  check(run, "範圍 錯誤會擋",
        range_fails("0") && range_fails("6") && range_fails("a") &&
            range_fails("1-9999999999999999999999"));
}

void cases_settings(SelftestRun& run) {
  config::AppConfig cfg = config::default_app_config();
  // The newline is expected back as a blank, so saving flattens line breaks in the watermark text.
  cfg.options.wm_text = "密\n件";
  cfg.options.open_pw = "duzizo";
  cfg.options.pw_on = true;
  cfg.rule = "{日期}";
  config::save_config(cfg);
  config::AppConfig loaded = config::load_config([] { return false; });
  check(run, "設定存讀", loaded.rule == "{日期}" && loaded.options.wm_text == "密 件");
  // The raw file is searched for the password literal so it is caught under any key, and the
  // loaded value must also be empty.
  std::string text = read_bytes(run.data_folder / "config.txt");
  check(run, "密碼不寫進設定檔",
        text.find("duzizo") == std::string::npos && loaded.options.open_pw.empty());
}

}  // namespace selftest
