// Gray forms stay gray in a viewer that makes the fields' appearances
// itself: the fields' default appearances name gray text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/colour/field_colours.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

TEST(FieldColours, DefaultAppearanceColoursBecomeGray) {
  const struct {
    const char* da;
    std::optional<std::string> gray;
  } cases[] = {
      {"/Helv 12 Tf 0 0 1 rg", "/Helv 12 Tf 0.11373 g"},
      {"0 1 1 0 k /Helv 0 Tf", "0.29804 g /Helv 0 Tf"},
      {"/Helv 12 Tf 1 0 0 RG 0.5 g", "/Helv 12 Tf 0.29804 G 0.5 g"},
      {"/Helv 12 Tf 0 g", std::nullopt},
      {"/Helv 12 Tf /Cs1 rg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.da);
    EXPECT_EQ(gray_default_appearance(c.da), c.gray);
  }
}

// A form that asks viewers to make its fields' appearances: a text field
// in blue, a kid of a parent whose default appearance is red.
TEST(FieldColours, AViewerMakingTheFieldsShowsNoColour) {
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "form.pdf", out = env.root() / "gray.pdf";
  testsupport::write_file(
      in, util::pdf_file_from_objects(
              {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] "
               "/NeedAppearances true /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 0 1 rg) "
               ">> >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [6 0 "
               "R 8 0 R] >>",
               "<< /Length 0 >>\nstream\n\nendstream",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (blue) /V (Blue words) /DA (/Helv 24 "
               "Tf 0 0 1 rg) /F 4 /P 3 0 R /Rect [20 120 280 160] >>",
               "<< /FT /Tx /T (parent) /V (Red words) /DA (/Helv 24 Tf 1 0 0 rg) /Kids [8 0 R] >>",
               "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /F 4 /P 3 0 R /Rect [20 40 280 80] "
               ">>"}));
  // poppler makes the fields' appearances from their default appearances.
  const enginetest::Raster source = enginetest::poppler_raster(in, 1, 72, env.root());
  ASSERT_GT(enginetest::count_pixels(source, enginetest::is_coloured), 50);

  config::OutputOptions gray;
  gray.gray = true;
  auto saved = run_output_pipeline_plain({config::PageRef{in, 0, 0}}, gray, out);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  const enginetest::Raster output = enginetest::poppler_raster(out, 1, 72, env.root());
  EXPECT_EQ(enginetest::count_pixels(output, enginetest::is_coloured), 0);
  EXPECT_GT(enginetest::count_pixels(output, enginetest::is_dark), 50);
  EXPECT_NE(testsupport::command_output({"pdftotext", out.string(), "-"}).find("Red words"),
            std::string::npos);
}

}  // namespace
}  // namespace engine
