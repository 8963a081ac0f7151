// Grayscale of pages that share one content stream (a document printed
// twice): the stream is made gray once for all of them, and stays shared,
// also where the pages' forms differ (each form is made gray itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_command;

using testsupport::stream_object;

// Four pages drawing the one stream 5: the form /X, a red box and the text
// "Shared". The form which is a gray box (object 7), or for pages 3-4 when
// `forms_differ` a blue one (object 8).
std::string shared_pdf(bool forms_differ) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R ";
  auto resources = [](int form) {
    return "/Resources << /Font << /F1 6 0 R >> /XObject << /X " + std::to_string(form) +
           " 0 R >> >> >>";
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";
  const std::string blue = "0 0 1 rg 120 120 40 40 re f", gray = "0.5 g 120 120 40 40 re f";
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R 10 0 R] /Count 4 >>",
      page + resources(7),
      page + resources(7),
      stream_object("/X Do 1 0 0 rg 10 10 80 80 re f BT /F1 18 Tf 20 150 Td (Shared) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream_object(form, gray),
      stream_object(form, blue),
      page + resources(forms_differ ? 8 : 7),
      page + resources(forms_differ ? 8 : 7),
  });
}

// The content stream objects of the pages, as qpdf shows them.
std::vector<std::string> page_contents(const fs::path& pdf) {
  std::string out;
  run_command({"qpdf", "--show-pages", pdf.string()}, &out);
  std::vector<std::string> refs;
  std::istringstream lines(out);
  std::string line;
  bool next = false;
  while (std::getline(lines, line)) {
    if (next) refs.push_back(line.substr(line.find_first_not_of(' ')));
    next = line.find("content:") != std::string::npos;
  }
  return refs;
}

TEST(GrayShared, OneStreamMadeGrayForEveryPage) {
  testsupport::IsolatedEnv env;
  for (bool forms_differ : {false, true}) {
    SCOPED_TRACE(forms_differ ? "forms differ" : "same forms");
    const fs::path src = env.root() / "shared.pdf", out = env.root() / "gray.pdf";
    testsupport::write_file(src, shared_pdf(forms_differ));
    config::OutputOptions o;
    o.gray = true;
    auto r = engine::run_output_pipeline_plain(testsupport::pages(src, 4), o, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(run_command({"qpdf", "--check", out.string()}), 0);
    for (int p = 1; p <= 4; ++p) {
      const auto raster = enginetest::poppler_raster(out, p, 36, env.root());
      EXPECT_EQ(enginetest::count_pixels(
                    raster,
                    [](enginetest::Rgb c) {
                      return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) >= 25;
                    }),
                0)
          << "colour left on page " << p;
      EXPECT_GT(enginetest::count_pixels(raster, [](enginetest::Rgb c) { return c.r < 200; }), 0)
          << "page " << p << " drawn blank";
    }
    std::string text;
    run_command({"pdftotext", out.string(), "-"}, &text);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'S'), 4)
        << "text stays text: the forms are made gray where they stand";
    const auto contents = page_contents(out);
    ASSERT_EQ(contents.size(), 4u);
    EXPECT_EQ(std::count(contents.begin(), contents.end(), contents[0]), 4)
        << "the stream is edited once and stays shared";
  }
}

}  // namespace
