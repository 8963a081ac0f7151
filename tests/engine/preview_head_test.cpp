// The head of a long preview: its pages look exactly as the first pages of
// the whole output (page numbers count to the whole, the stamp stays on the
// whole's last page, turned pages and sheets as the whole has them); short
// outputs and bad ranges get no head.
#include "engine/preview_head.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "test_pdfs.h"

namespace {

namespace fs = std::filesystem;
using config::PageRef;

bool same_picture(const enginetest::Raster& a, const enginetest::Raster& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (std::abs(a.pixels[i].r - b.pixels[i].r) > 8 ||
        std::abs(a.pixels[i].g - b.pixels[i].g) > 8 || std::abs(a.pixels[i].b - b.pixels[i].b) > 8)
      return false;
  return true;
}

TEST(PreviewHead, LooksAsTheFirstPagesOfTheWhole) {
  testsupport::IsolatedEnv env;
  const fs::path src = env.root() / "long.pdf", stamp = env.root() / "stamp.png";
  enginetest::write_labelled_pdf(src, "P", 24);
  enginetest::write_test_png(stamp, 20, 20, 200, 30, 30);
  auto pages = testsupport::pages(src, 24);
  pages[1].rotation = 90;

  config::OutputOptions o;
  o.wm_on = true;
  o.wm_text = "DRAFT";
  o.num_on = true;  // "{頁}／{總}"
  o.stamp_on = true;
  o.stamp = stamp.string();
  o.doc_label = "long";
  config::OutputOptions sheets = o;
  sheets.nup = 2;
  config::OutputOptions ranged = o;
  ranged.page_range = "3-24";
  struct Row {
    const char* name;
    config::OutputOptions options;
    size_t head_pages;  // source pages in a head of 3 output pages
  };
  for (const Row& row :
       {Row{"plain", o, 3}, Row{"two per sheet", sheets, 6}, Row{"a range", ranged, 3}}) {
    SCOPED_TRACE(row.name);
    auto head = engine::preview_head_pages(pages, row.options, 3);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->pages.size(), row.head_pages);
    const fs::path head_pdf = env.root() / "head.pdf", whole_pdf = env.root() / "whole.pdf";
    auto written = engine::run_preview_head(*head, row.options, head_pdf);
    ASSERT_TRUE(written.ok()) << written.error().text;
    ASSERT_TRUE(engine::run_output_pipeline_plain(pages, row.options, whole_pdf).ok());
    std::string count;
    testsupport::run_command({"qpdf", "--show-npages", head_pdf.string()}, &count);
    EXPECT_EQ(std::atoi(count.c_str()), 3);
    for (int p = 1; p <= 3; ++p)
      EXPECT_TRUE(same_picture(enginetest::poppler_raster(head_pdf, p, 40, env.root()),
                               enginetest::poppler_raster(whole_pdf, p, 40, env.root())))
          << "page " << p;
  }
}

TEST(PreviewHead, NoneForShortOutputsOrBadRanges) {
  const PageRef p{"x.pdf", 0, 0};
  const std::vector<PageRef> six(6, p), seven(7, p);
  config::OutputOptions o;
  EXPECT_FALSE(engine::preview_head_pages(six, o, 3));  // no more than twice the head
  EXPECT_TRUE(engine::preview_head_pages(seven, o, 3));
  o.nup = 2;
  EXPECT_FALSE(engine::preview_head_pages(seven, o, 3));  // four sheets
  o.nup = 0;
  o.page_range = "9-";
  EXPECT_FALSE(engine::preview_head_pages(seven, o, 3));
  EXPECT_FALSE(engine::preview_head_pages(seven, config::OutputOptions{}, 0));
}

}  // namespace
