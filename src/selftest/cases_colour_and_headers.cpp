// Cases: grayscale and background removal, header and footer.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/colour/colour.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "selftest/case_tools.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/ink_probe.h"
#include "selftest/test_documents.h"
#include "util/result.h"

namespace selftest {
namespace {

using config::PageRef;

// Returns the ink ratio of a region of the first page, or -1 when the file does not open, so a
// caller must check for a non-negative value before comparing against a small upper bound.
float ink_of(const fs::path& pdf, float x0, float y0, float x1, float y1) {
  auto doc = engine::open_pdf_file(pdf);
  return doc.ok() ? ink_ratio_in_region(*doc, 0, x0, y0, x1, y1) : -1;
}

// True only when the file opens and the text of its first page contains the string, so a page
// whose text can no longer be extracted fails it.
bool text_has(const fs::path& pdf, const std::string& what) {
  auto doc = engine::open_pdf_file(pdf);
  return doc.ok() && engine::page_text(*doc, 0).find(what) != std::string::npos;
}

}  // namespace

void cases_colour(SelftestRun& run) {
  const fs::path colour = run.test_folder / "彩色.pdf", out = run.test_folder / "出.pdf";
  const config::OutputOptions o = config::default_output_options();
  const std::vector<PageRef> one = {{colour, 0, 0}};
  write_colour_pdf(colour);
  {
    auto doc = engine::open_pdf_file(colour);
    // The source must really contain colour; otherwise the grayscale check below would pass
    // without the conversion doing anything.
    check(run, "測試檔真的是彩色", doc.ok() && engine::page_has_colour(*doc, 0));
  }
  config::OutputOptions gray = o;
  gray.gray = true;
  gray.wm_on = true;
  gray.wm_red = true;
  // The red watermark is switched on together with grayscale, so the next check also covers marks
  // added by the pipeline, not only the source content.
  report_selftest_case(run, "灰階輸出",
                       as_status(engine::run_output_pipeline_plain(one, gray, out)));
  {
    auto doc = engine::open_pdf_file(out);
    check(run, "灰階後沒有彩色（含紅色浮水印）", doc.ok() && !engine::page_has_colour(*doc, 0));
  }
  check(run, "灰階後文字還能選取", text_has(out, "P1"));

  config::OutputOptions nobg = o;
  nobg.nobg = true;
  report_selftest_case(run, "去掉底色",
                       as_status(engine::run_output_pipeline_plain(one, nobg, out)));
  {
    // The region spans 5% to 30% of width and height from the top-left corner; ink below 1% there
    // means the background colour is gone, and text_has shows the text survived.
    float ink = ink_of(out, 0.05f, 0.05f, 0.3f, 0.3f);
    check(run, "底色變白、字還在", ink >= 0 && ink < 0.01f && text_has(out, "P1"));
  }

  auto c = engine::open_pdf_file(colour);
  if (!c.ok()) throw SelftestAbort("無法開啟 彩色.pdf");
  // Rebuilding changes the opened document in memory, and the checks that follow inspect that same
  // document: one page, no colour, still about 595 × 842 within one point.
  report_selftest_case(run, "改不到時改成灰階圖片", engine::rebuild_page_as_gray_image(*c, 0, 100));
  engine::PageSize s = engine::page_size(*c, 0);
  check(run, "灰階圖片頁沒有彩色、尺寸不變",
        engine::page_count(*c) == 1 && !engine::page_has_colour(*c, 0) &&
            std::fabs(s.width - 595) <= 1 && std::fabs(s.height - 842) <= 1);
}

void cases_header_footer(SelftestRun& run) {
  // "甲 一.pdf" is read here but not written, so these cases rely on an earlier case having created
  // it in the test folder.
  const fs::path a = run.test_folder / "甲 一.pdf", out = run.test_folder / "出.pdf";
  config::OutputOptions h = config::default_output_options();
  h.hf_on = true;
  h.head = "{名稱}";
  h.foot = "第 {頁} 頁";
  h.head_pos = 0;
  h.foot_pos = 2;
  std::vector<PageRef> five;
  for (uint64_t i = 0; i < 5; ++i) five.push_back({a, i, 0});
  report_selftest_case(run, "頁首頁尾", as_status(engine::run_output_pipeline_plain(five, h, out)));
  // Regions are page fractions with y counted from the top: the header band is the top 6% of the
  // left half, the footer band the bottom 6% of the right 40%, and the top-right band must stay
  // nearly empty.
  check(run, "頁首在左上、頁尾在右下、中間沒東西",
        ink_of(out, 0, 0, 0.5f, 0.06f) > 0.001f && ink_of(out, 0.6f, 0.94f, 1, 1) > 0.001f &&
            ink_of(out, 0.6f, 0, 1, 0.06f) < 0.0005f);
  // With the header text emptied and the footer still set, the whole top band must stay empty, so
  // an empty header template draws nothing.
  h.head = "";
  report_selftest_case(run, "頁首留空只加頁尾",
                       as_status(engine::run_output_pipeline_plain({{a, 0, 0}}, h, out)));
  check(run, "頁首留空就不畫", ink_of(out, 0, 0, 1, 0.06f) < 0.0005f);
}

}  // namespace selftest
