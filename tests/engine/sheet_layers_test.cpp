// Pages put onto sheets (2-up, 4-up) or laid over a letterhead keep what the
// window shows of them: a layer hidden by default stays hidden, annotations
// without an appearance of their own are drawn, the text can be extracted.
// Each row is drawn by poppler and set against the source as PDFium draws
// it: every colour of ink the source shows is on the output, and the hidden
// layer's is not.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/preview_head.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "test_pdfs.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using config::PageRef;
using enginetest::Raster;
using enginetest::Rgb;
using testsupport::write_file;

using testsupport::stream_object;

// Two pages of 300 × 300 with the text name + "1" / name + "2" at height y, a
// red square in a layer hidden by default and a blue one in a layer shown;
// page 2 draws them through a form.
std::string layered_pdf(const std::string& name, int y) {
  const std::string layers = "/Properties << /H 9 0 R /S 10 0 R >> /Font << /F1 11 0 R >>";
  const std::string squares =
      "/OC /H BDC 1 0 0 rg 20 20 80 80 re f EMC /OC /S BDC 0 0 1 rg 160 160 80 80 re f EMC";
  auto text = [&](int n) {
    return " BT /F1 24 Tf 40 " + std::to_string(y) + " Td (" + name + std::to_string(n) + ") Tj ET";
  };
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R 10 0 R] /D << /OFF [9 0 R] "
      "/Order [9 0 R 10 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R /Resources << " +
          layers + " >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R /Resources << "
      "/XObject << /Fm 7 0 R >> /Font << /F1 11 0 R >> >> >>",
      stream_object("", squares + text(1)),
      stream_object("", "/Fm Do" + text(2)),
      stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << " + layers + " >>",
          squares),
      "null",
      "<< /Type /OCG /Name (" + name + " hidden) >>",
      "<< /Type /OCG /Name (" + name + " shown) >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// One page of 300 × 300 with the text "Marks" and annotations that carry no
// appearance: a yellow highlight, a blue square, a green ink stroke, a red
// strike-out, a cyan line and a magenta circle.
std::string marked_pdf() {
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font "
      "<< /F1 5 0 R >> >> /Annots [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R] >>",
      stream_object("", "BT /F1 24 Tf 40 250 Td (Marks) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Highlight /Rect [20 20 140 60] /C [1 1 0] /QuadPoints [20 60 140 "
      "60 20 20 140 20] >>",
      "<< /Type /Annot /Subtype /Square /Rect [160 20 280 140] /C [0 0 1] /BS << /W 6 >> >>",
      "<< /Type /Annot /Subtype /Ink /Rect [20 150 140 230] /C [0 0.8 0] /BS << /W 6 >> "
      "/InkList [[30 160 130 220]] >>",
      "<< /Type /Annot /Subtype /StrikeOut /Rect [160 160 280 200] /C [1 0 0] /QuadPoints [160 "
      "200 280 200 160 160 280 160] >>",
      "<< /Type /Annot /Subtype /Line /Rect [10 70 290 90] /C [0 1 1] /BS << /W 6 >> /L [20 80 "
      "280 80] >>",
      "<< /Type /Annot /Subtype /Circle /Rect [160 210 280 290] /C [1 0 1] /BS << /W 6 >> >>",
  });
}

bool is_yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 120; }
bool is_green(Rgb c) { return c.g > 120 && c.r < 100 && c.b < 100; }
bool is_cyan(Rgb c) { return c.g > 180 && c.b > 180 && c.r < 100; }
bool is_magenta(Rgb c) { return c.r > 180 && c.b > 180 && c.g < 100; }

struct Ink {
  const char* name;
  std::function<bool(Rgb)> test;
};
const std::vector<Ink> kInks = {{"red", enginetest::is_reddish},
                                {"blue", enginetest::is_blue},
                                {"yellow", is_yellow},
                                {"green", is_green},
                                {"cyan", is_cyan},
                                {"magenta", is_magenta}};

// The colours of ink on a page as PDFium draws it (annotations included).
std::vector<bool> pdfium_inks(const fs::path& pdf, int page) {
  auto doc = engine::open_pdf_file(pdf);
  EXPECT_TRUE(doc.ok());
  std::vector<bool> found;
  if (!doc) return found;
  auto bitmap = engine::render_page_bitmap(doc.value(), page, 150, 150);
  EXPECT_TRUE(bitmap.ok());
  const Raster r = bitmap ? enginetest::raster_of(*bitmap) : Raster{};
  for (const Ink& ink : kInks) found.push_back(enginetest::count_pixels(r, ink.test) > 0);
  return found;
}

std::string text_of(const fs::path& pdf) {
  std::string text = testsupport::command_output({"pdftotext", pdf.string(), "-"});
  std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  return text;
}

size_t layer_count(const fs::path& pdf) {
  const auto doc = nlohmann::json::parse(
      testsupport::command_output({"qpdf", "--json=2", "--json-key=qpdf", pdf.string()}));
  const auto& objects = doc["qpdf"][1];
  const auto& root = objects["obj:" + objects["trailer"]["value"]["/Root"].get<std::string>()];
  if (!root["value"].contains("/OCProperties")) return 0;
  return root["value"]["/OCProperties"]["/OCGs"].size();
}

class SheetLayers : public testing::Test {
 protected:
  testsupport::IsolatedEnv env_;
};

TEST_F(SheetLayers, SheetsAndLetterheadsShowWhatTheWindowShows) {
  const fs::path layered = env_.root() / "layered.pdf";
  const fs::path other = env_.root() / "other.pdf";
  const fs::path marked = env_.root() / "marked.pdf";
  const fs::path plain = env_.root() / "plain.pdf";
  write_file(layered, layered_pdf("Layer", 120));
  write_file(other, layered_pdf("Page", 40));
  write_file(marked, marked_pdf());
  enginetest::write_labelled_pdf(plain, "A", 2);
  struct Row {
    const char* fault;
    fs::path source;
    int pages;
    int nup;
    fs::path letterhead;  // empty: none
    std::string text;
    size_t layers;  // listed in the output's /OCProperties
  };
  const std::vector<Row> rows = {
      {"2-up: a layer hidden by default", layered, 2, 2, {}, "Layer1Layer2", 2},
      {"4-up: a layer hidden by default", layered, 2, 4, {}, "Layer1Layer2", 2},
      {"2-up: annotations without an appearance", marked, 1, 2, {}, "Marks", 0},
      {"letterhead with a hidden layer", plain, 2, 1, layered, "A1Layer1A2Layer1", 2},
      {"letterhead and document both layered", other, 2, 1, layered, "Layer1Page1Layer1Page2", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    OutputOptions o;
    o.nup = row.nup;
    if (!row.letterhead.empty()) {
      o.paper_on = true;
      o.paper = row.letterhead.string();
    }
    const fs::path out = env_.root() / "out.pdf";
    auto r = engine::run_output_pipeline_plain(
        testsupport::pages(row.source, static_cast<uint64_t>(row.pages)), o, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);
    EXPECT_EQ(text_of(out), row.text);
    EXPECT_EQ(layer_count(out), row.layers);
    // What the source shows, by PDFium, with the letterhead's under it.
    std::vector<bool> shown(kInks.size(), false);
    for (int p = 0; p < row.pages; ++p) {
      const auto inks = pdfium_inks(row.source, p);
      for (size_t k = 0; k < inks.size(); ++k) shown[k] = shown[k] || inks[k];
    }
    if (!row.letterhead.empty()) {
      const auto inks = pdfium_inks(row.letterhead, 0);
      for (size_t k = 0; k < inks.size(); ++k) shown[k] = shown[k] || inks[k];
    }
    const int sheets = row.nup >= 2 ? 1 : row.pages;
    std::vector<bool> drawn(kInks.size(), false);
    for (int s = 1; s <= sheets; ++s) {
      const Raster picture = enginetest::poppler_raster(out, s, 72, env_.root());
      for (size_t k = 0; k < kInks.size(); ++k)
        drawn[k] = drawn[k] || enginetest::count_pixels(picture, kInks[k].test) > 0;
    }
    for (size_t k = 0; k < kInks.size(); ++k) EXPECT_EQ(drawn[k], shown[k]) << kInks[k].name;
  }
}

// The preview's first sheets of a long output are copied out of their
// sources page by page: the sources' hidden layers stay hidden there too.
TEST_F(SheetLayers, PreviewHeadKeepsHiddenLayersHidden) {
  const fs::path layered = env_.root() / "layered.pdf";
  write_file(layered, layered_pdf("Layer", 120));
  const fs::path plain = env_.root() / "plain.pdf";
  enginetest::write_labelled_pdf(plain, "A", 2);
  // Layered, plain, layered, then more: the head's pages come from both.
  std::vector<PageRef> pages = {{layered, 0, 0}, {plain, 0, 0}, {layered, 1, 0}, {plain, 1, 0}};
  for (int i = 0; i < 8; ++i) pages.push_back({layered, static_cast<uint64_t>(i % 2), 0});
  for (const int nup : {1, 2}) {
    SCOPED_TRACE(nup);
    OutputOptions o;
    o.nup = nup;
    auto head = engine::preview_head_pages(pages, o, 2);
    ASSERT_TRUE(head.has_value());
    const fs::path out = env_.root() / "head.pdf";
    auto written = engine::run_preview_head(*head, o, out);
    ASSERT_TRUE(written.ok()) << written.error().text;
    EXPECT_EQ(layer_count(out), 2u);
    // The head's pages in the whole's order.
    const std::string text = text_of(out);
    if (nup == 1) EXPECT_EQ(text, "Layer1A1");
    for (const char* page : {"Layer1", "A1", "Layer2", "A2"})
      EXPECT_EQ(text.find(page) != std::string::npos, nup == 2 || std::string(page).back() == '1')
          << page;
    for (int sheet = 1; sheet <= 2; ++sheet) {
      SCOPED_TRACE(sheet);
      const Raster picture = enginetest::poppler_raster(out, sheet, 72, env_.root());
      EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_reddish), 0);
      EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_blue) > 0, nup == 2 || sheet == 1);
    }
  }
}

}  // namespace
