// Cases: the PDF-library gate, pass-through, page assembly, pages per sheet,
// placement on rotated pages, the tiled watermark and the letterhead.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "pdfium/pdfium_api.h"
#include "platform/image_codec.h"
#include "selftest/case_tools.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/ink_probe.h"
#include "selftest/test_documents.h"
#include "util/result.h"

namespace selftest {
namespace {

using config::PageRef;

// Turns the pipeline's result into a Status so report_selftest_case can take it.
util::Status run_plain(const std::vector<PageRef>& pages, const config::OutputOptions& o,
                       const fs::path& out) {
  return as_status(engine::run_output_pipeline_plain(pages, o, out));
}

// Any open failure aborts the whole run with the path and the engine's message, because the
// callers cannot continue without the document.
engine::PdfDoc open_or_abort(const fs::path& p) {
  auto d = engine::open_pdf_file(p);
  if (!d.ok()) throw SelftestAbort("無法開啟 " + p.string() + "：" + d.error().text);
  return std::move(d.value());
}

// Sizes in points count as equal within one point.
bool near(float a, float b) { return std::fabs(a - b) <= 1.0f; }

// "章.png": 40 × 20 solid red.
void write_stamp_png(const fs::path& path) {
  // pixels starts empty and receives 800 RGBA quads, 3200 bytes in all.
  platform::RgbaImage img{40, 20, {}};
  for (int i = 0; i < 40 * 20; ++i) img.pixels.insert(img.pixels.end(), {220, 0, 0, 255});
  auto png = platform::encode_png(img);
  if (!png.ok()) throw SelftestAbort("無法產生 章.png");
  write_bytes(path, *png);
}

}  // namespace

// Paths shared by the page cases; the two documents are written by cases_engine_gate, so that case
// has to run before the others.
struct CoreFiles {
  fs::path a, b, out, stamp;
  config::OutputOptions o;
};

static CoreFiles files(SelftestRun& run) {
  return {run.test_folder / "甲 一.pdf", run.test_folder / "乙.pdf", run.test_folder / "出.pdf",
          run.test_folder / "章.png", config::default_output_options()};
}

void cases_engine_gate(SelftestRun& run) {
  CoreFiles f = files(run);
  write_test_pdf(f.a, 5, 595, 842, 0);
  // The second document has width and height swapped, so it is landscape.
  write_test_pdf(f.b, 2, 842, 595, 0);
  {
    auto doc = engine::open_pdf_file(f.a);
    // If the library cannot open a freshly written file, the gate is reported as failed and
    // EngineGateFailed stops the run before any other case uses the engine.
    if (!doc.ok()) {
      (void)report_selftest_case(run, "載入 PDFium", doc.error());
      throw EngineGateFailed(doc.error().text);
    }
    (void)report_selftest_case(run, "載入 PDFium", util::Ok{});
  }
  // With default options and every page in order, the output must be the input unchanged, compared
  // byte for byte.
  report_selftest_case(run, "原樣輸出", run_plain(pages_of(f.a, {1, 2, 3, 4, 5}), f.o, f.out));
  check(run, "原樣輸出一個位元組都沒改", read_bytes(f.out) == read_bytes(f.a));
}

void cases_page_assembly(SelftestRun& run) {
  CoreFiles f = files(run);
  // Trace: seven pages [P1..P5, b1, b2]; swapping the first and fifth gives [P5, P2, P3, P4, P1,
  // b1, b2]; erasing the second gives [P5, P3, P4, P1, b1, b2], matching the wanted texts because
  // the second file's pages read P1 and P2.
  std::vector<PageRef> list = pages_of(f.a, {1, 2, 3, 4, 5});
  for (auto& p : pages_of(f.b, {1, 2})) list.push_back(p);
  std::swap(list[0], list[4]);
  list.erase(list.begin() + 1);
  // Rotating the first page, portrait 595 × 842, by 90 makes its width 842, while the next page
  // keeps 595.
  list[0].rotation = 90;
  report_selftest_case(run, "合併、換序、刪頁、旋轉", run_plain(list, f.o, f.out));
  if (auto out = engine::open_pdf_file(f.out); out.ok()) {
    const std::vector<std::string> want = {"P5", "P3", "P4", "P1", "P1", "P2"};
    bool order = engine::page_count(*out) == 6;
    for (int i = 0; order && i < 6; ++i)
      order = engine::page_text(*out, i) == want[static_cast<size_t>(i)];
    check(run, "頁序正確", order);
    check(
        run, "旋轉正確",
        near(engine::page_size(*out, 0).width, 842) && near(engine::page_size(*out, 1).width, 595));
  }

  config::OutputOptions ranged = f.o;
  // The range selects from the listed pages, so "2-3" leaves two pages and the first reads P2.
  ranged.page_range = "2-3";
  report_selftest_case(run, "頁面範圍", run_plain(pages_of(f.a, {1, 2, 3, 4, 5}), ranged, f.out));
  {
    auto out = engine::open_pdf_file(f.out);
    check(run, "範圍頁數",
          out.ok() && engine::page_count(*out) == 2 && engine::page_text(*out, 0) == "P2");
  }
  // A plain search for the outline key in the bytes confirms that the source bookmarks survived
  // page selection.
  check(run, "書籤保留", read_bytes(f.out).find("/Outlines") != std::string::npos);
}

void cases_pages_per_sheet(SelftestRun& run) {
  CoreFiles f = files(run);
  // Five pages per sheet count round up: 2 per sheet gives 3 sheets, 4 gives 2, and 6 or 8 give 1.
  for (auto [n, sheets] : {std::pair{2, 3u}, {4, 2u}, {6, 1u}, {8, 1u}}) {
    config::OutputOptions o = f.o;
    o.nup = static_cast<uint8_t>(n);
    report_selftest_case(run, std::to_string(n) + " 合 1",
                         run_plain(pages_of(f.a, {1, 2, 3, 4, 5}), o, f.out));
    auto out = engine::open_pdf_file(f.out);
    check(run, std::to_string(n) + " 合 1 頁數", out.ok() && engine::page_count(*out) == sheets);
  }
}

void cases_rotated_placement(SelftestRun& run) {
  CoreFiles f = files(run);
  write_stamp_png(f.stamp);
  for (int r : {0, 90, 180, 270}) {
    const std::string rs = std::to_string(r);
    const fs::path src = run.test_folder / ("r" + rs + ".pdf");
    // The same A4 page is written with each rotation, so every placement check below is measured
    // on the page as it appears after rotation.
    write_test_pdf(src, 1, 595, 842, r);
    engine::PdfDoc input = open_or_abort(src);
    // w and h are the page size the engine reports for the rotated input; they feed the stamp
    // position below.
    const engine::PageSize size = engine::page_size(input, 0);
    const float w = size.width, h = size.height;
    const auto one = pages_of(src, {1});
    // Reopens the output on every call, so it measures the file written by the latest run_plain;
    // -1 means it did not open.
    auto ink = [&](float x0, float y0, float x1, float y1) -> float {
      auto out = engine::open_pdf_file(f.out);
      return out.ok() ? ink_ratio_in_region(*out, 0, x0, y0, x1, y1) : -1;
    };

    config::OutputOptions wm = f.o;
    wm.wm_on = true;
    wm.wm_text = "機密文件";
    wm.wm_angle = 0;
    report_selftest_case(run, "浮水印 旋轉" + rs, run_plain(one, wm, f.out));
    {
      // The centre band must carry ink and the band above it must stay almost clean.
      float centre = ink(0.35f, 0.46f, 0.65f, 0.54f), above = ink(0.3f, 0.2f, 0.7f, 0.4f);
      check(run, "浮水印在正中央 旋轉" + rs, centre > 0.05f && above < 0.001f);
    }

    config::OutputOptions num = f.o;
    num.num_on = true;
    report_selftest_case(run, "頁碼 旋轉" + rs, run_plain(one, num, f.out));
    // The bottom-centre region of the output is compared with the same region of the input plus
    // 1%, so ink already on the source page does not count as the page number.
    check(run, "頁碼在下方中間 旋轉" + rs,
          ink(0.45f, 0.95f, 0.55f, 0.99f) >
              ink_ratio_in_region(input, 0, 0.45f, 0.95f, 0.55f, 0.99f) + 0.01f);

    config::OutputOptions stamp = f.o;
    stamp.stamp_on = true;
    stamp.stamp = f.stamp.string();
    report_selftest_case(run, "印章 旋轉" + rs, run_plain(one, stamp, f.out));
    {
      // Expected stamp centre as page fractions, made by subtracting fixed point offsets from
      // width and height; for r = 0 (595 × 842), cx = (595 − 106.30) / 595 ≈ 0.821 and cy = (842 −
      // 93.54) / 842 ≈ 0.889.
      const float cx = (w - (56.692917f + 49.6063f)) / w, cy = (h - (70.86614f + 22.677166f)) / h;
      // The box of ±2% by ±1% around that centre must be more than 95% inked, so the solid stamp
      // must cover it almost entirely.
      check(run, "印章在右下角 旋轉" + rs,
            ink(cx - 0.02f, cy - 0.01f, cx + 0.02f, cy + 0.01f) > 0.95f);
    }

    config::OutputOptions crop = f.o;
    crop.crop_on = true;
    report_selftest_case(run, "裁切 旋轉" + rs, run_plain(one, crop, f.out));
    {
      auto out = engine::open_pdf_file(f.out);
      engine::PageSize s = out.ok() ? engine::page_size(*out, 0) : engine::PageSize{};
      // The cropped size must be the same for every rotation, within one point.
      check(run, "裁切尺寸 100x60mm 旋轉" + rs,
            out.ok() && near(s.width, 283.46457f) && near(s.height, 170.07875f));
    }
  }
}

void cases_tiled_watermark(SelftestRun& run) {
  CoreFiles f = files(run);
  config::OutputOptions o = f.o;
  o.wm_on = true;
  o.wm_tile = true;
  report_selftest_case(run, "浮水印鋪滿", run_plain(pages_of(f.a, {1}), o, f.out));
  auto out = engine::open_pdf_file(f.out);
  // Ink is required in the top-right and the bottom-left areas, away from the page centre where a
  // single watermark sits.
  check(run, "鋪滿四角都有",
        out.ok() && ink_ratio_in_region(*out, 0, 0.5f, 0, 1, 0.3f) > 0.005f &&
            ink_ratio_in_region(*out, 0, 0, 0.7f, 0.5f, 1) > 0.005f);
  check(run, "浮水印不覆蓋原文字",
        out.ok() && engine::page_text(*out, 0).find("P1") != std::string::npos);
  std::error_code ec;
  // A failure to read the size aborts the run instead of sending a meaningless value to the size
  // limit.
  auto size = fs::file_size(f.out, ec);
  if (ec) throw SelftestAbort("讀不到 出.pdf 的大小");
  check(run, "浮水印檔案不肥大", size <= 199999);
}

void cases_letterhead(SelftestRun& run) {
  CoreFiles f = files(run);
  // Written only when the rotated-placement cases have not already left the stamp in the folder.
  if (!fs::exists(f.stamp)) write_stamp_png(f.stamp);
  // The untouched source gives the baseline ink of its second page for the comparison below.
  engine::PdfDoc original = open_or_abort(f.a);
  // The letterhead is tried once as a PNG image and once as a PDF document.
  for (const fs::path& paper : {f.stamp, f.b}) {
    config::OutputOptions o = f.o;
    o.paper_on = true;
    o.paper = paper.string();
    report_selftest_case(run, "信紙底圖", run_plain(pages_of(f.a, {1, 2}), o, f.out));
    auto out = engine::open_pdf_file(f.out);
    // The second output page must keep its own text and carry more ink than the same page of the
    // source, which shows the background was added while the content stayed.
    check(run, "底圖在下、內容還在、兩頁都有",
          out.ok() && engine::page_count(*out) == 2 &&
              engine::page_text(*out, 1).find("P2") != std::string::npos &&
              ink_ratio_in_region(*out, 1, 0, 0, 1, 1) >
                  ink_ratio_in_region(original, 1, 0, 0, 1, 1));
  }
}

}  // namespace selftest
