// Pages made of form fields are drawn as a viewer draws them: the widgets'
// appearances show in every rendering (the page view, the preview and
// printing render through render_page_bitmap; page images as well).
#include <gtest/gtest.h>

#include "engine/document_ops.h"
#include "engine/page_images.h"
#include "platform/image_codec.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

// One page whose only mark is a text field with a blue appearance over
// (100, 100)–(300, 200); the page content itself is empty.
std::string field_only_page() {
  const std::string appearance = "0 0 1 rg 0 0 200 100 re f";
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Annots [5 0 R] >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (x) /F 4 /P 3 0 R "
      "/Rect [100 100 300 200] /AP << /N 6 0 R >> >>",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Length " +
          std::to_string(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream",
  });
}

TEST(FormFields, FieldAppearancesAreDrawn) {
  testsupport::IsolatedEnv env;
  const fs::path pdf = env.root() / "form.pdf";
  testsupport::write_file(pdf, field_only_page());

  auto doc = engine::open_pdf_file(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  auto bitmap = engine::render_page_bitmap(doc.value(), 0, 400, 300);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
  int blue = 0;
  for (size_t i = 0; i + 3 < bitmap->pixels.size(); i += 4) {
    const uint8_t* p = &bitmap->pixels[i];  // blue, green, red
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++blue;
  }
  EXPECT_GT(blue, 200 * 100 * 9 / 10) << "the field's appearance is missing";

  const fs::path out = env.root() / "images";
  fs::create_directories(out);
  auto images = engine::export_page_images(pdf, out, "page", 0, 72);
  ASSERT_TRUE(images.ok()) << images.error().text;
  auto image = platform::decode_image(testsupport::read_file(images->front()));
  ASSERT_TRUE(image.ok());
  const size_t centre = (static_cast<size_t>(300 - 150) * image->width + 200) * 4;
  EXPECT_LT(image->pixels[centre], 60);       // red
  EXPECT_GT(image->pixels[centre + 2], 200);  // blue
}

}  // namespace
