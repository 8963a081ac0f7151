// Pages made of form fields are drawn as a viewer draws them: the widgets'
// appearances show in every rendering (the page view, the preview and
// printing render through render_page_bitmap; page images as well).
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "engine/document_ops.h"
#include "engine/page_images.h"
#include "pdfium/form_tree.h"
#include "platform/image_codec.h"
#include "support/commands.h"
#include "support/pdf_updates.h"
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

// A page with a green square in its content and one text field (red
// appearance) at the bottom of a field tree `levels` deep that lists each
// kid twice at every level: 2^levels paths lead to the widget.
std::string doubling_form(int levels) {
  const std::string content = "0 1 0 rg 0 0 100 100 re f";
  const std::string appearance = "1 0 0 rg 0 0 100 100 re f";
  const int first_field = 6, widget = first_field + levels;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 6 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [" +
          std::to_string(widget) + " 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
          std::to_string(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream",
  };
  for (int n = first_field; n < widget; ++n) {
    const std::string kid = std::to_string(n + 1) + " 0 R";
    objects.push_back("<< /T (f" + std::to_string(n) + ") /Kids [" + kid + " " + kid + "] >>");
  }
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /F 4 /P 3 0 R /Parent " +
                    std::to_string(widget - 1) +
                    " 0 R /Rect [100 0 200 100] /AP << /N 5 0 R >> >>");
  return util::pdf_file_from_objects(objects);
}

// Green and red pixels of a BGRx bitmap.
std::pair<int, int> green_and_red(const engine::PageBitmap& bitmap) {
  int green = 0, red = 0;
  for (size_t i = 0; i + 3 < bitmap.pixels.size(); i += 4) {
    const uint8_t* p = &bitmap.pixels[i];
    green += p[1] > 200 && p[0] < 60 && p[2] < 60;
    red += p[2] > 200 && p[0] < 60 && p[1] < 60;
  }
  return {green, red};
}

TEST(FormFields, ATreeThatRepeatsItsKidsIsDrawnWithoutItsFields) {
  testsupport::IsolatedEnv env;
  const fs::path pdf = env.root() / "doubling.pdf";
  testsupport::write_file(pdf, doubling_form(25));
  auto doc = engine::open_pdf_file(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error().text;

  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < 2; ++round) {
    auto bitmap = engine::render_page_bitmap(doc.value(), 0, 200, 100);
    ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
    const auto [green, red] = green_and_red(*bitmap);
    EXPECT_GT(green, 100 * 100 * 9 / 10) << "the page itself is drawn";
    EXPECT_EQ(red, 0) << "the field is left out";
  }
  // Page images open the file anew: the same check, the same picture.
  const fs::path out = env.root() / "images";
  fs::create_directories(out);
  auto images = engine::export_page_images(pdf, out, "page", 0, 72);
  ASSERT_TRUE(images.ok()) << images.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // Said once per document, however often it is drawn, naming it.
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  const std::string line = "表單欄位樹載入時要走訪超過 200000 次，" + pdf.string() + " 不畫表單欄位";
  size_t said = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++said;
  EXPECT_EQ(said, 2u) << log;  // the drawn document and the exported one

  // The same tree without the repeats keeps its field.
  std::string sound = doubling_form(3);
  for (const char* twice : {"[7 0 R 7 0 R]", "[8 0 R 8 0 R]", "[9 0 R 9 0 R]", "[6 0 R 6 0 R]"}) {
    const size_t at = sound.find(twice);
    ASSERT_NE(at, std::string::npos) << twice;
    sound.replace(at + 6, 6, "      ");
  }
  const fs::path sound_pdf = env.root() / "sound.pdf";
  testsupport::write_file(sound_pdf, sound);
  auto sound_doc = engine::open_pdf_file(sound_pdf);
  ASSERT_TRUE(sound_doc.ok()) << sound_doc.error().text;
  auto bitmap = engine::render_page_bitmap(sound_doc.value(), 0, 200, 100);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
  EXPECT_GT(green_and_red(*bitmap).second, 100 * 100 * 9 / 10) << "the field is drawn";
}

// The doubling tree of an update stored in an object stream, over a sound
// tree as first written; then the same file encrypted with an empty user
// password. Both are drawn at once, without the field.
TEST(FormFields, TreesDoubledByAnUpdateOrEncryptedAreLeftOut) {
  testsupport::IsolatedEnv env;
  constexpr int kLevels = 25;
  std::string sound = doubling_form(kLevels);
  std::map<int, std::string> doubled;
  for (int n = 6; n < 6 + kLevels; ++n) {
    const std::string kid = std::to_string(n + 1) + " 0 R";
    const std::string twice = "[" + kid + " " + kid + "]";
    doubled[n] = "<< /T (f" + std::to_string(n) + ") /Kids " + twice + " >>";
    const size_t at = sound.find(twice);
    ASSERT_NE(at, std::string::npos) << twice;
    sound.replace(at + 1 + kid.size(), kid.size() + 1, std::string(kid.size() + 1, ' '));
  }
  sound.replace(sound.find("[6 0 R 6 0 R]"), 13, "[6 0 R      ]");
  const fs::path updated = env.root() / "updated.pdf", locked = env.root() / "locked.pdf";
  testsupport::write_file(updated, testsupport::with_packed_update(sound, doubled));
  ASSERT_EQ(testsupport::run_command({"qpdf", "--object-streams=generate", "--encrypt", "", "owner",
                                      "256", "--", updated.string(), locked.string()}),
            0);

  // As first written, the tree keeps its field.
  const fs::path sound_pdf = env.root() / "sound.pdf";
  testsupport::write_file(sound_pdf, sound);
  auto sound_doc = engine::open_pdf_file(sound_pdf);
  ASSERT_TRUE(sound_doc.ok()) << sound_doc.error().text;
  auto sound_bitmap = engine::render_page_bitmap(sound_doc.value(), 0, 200, 100);
  ASSERT_TRUE(sound_bitmap.ok());
  EXPECT_GT(green_and_red(*sound_bitmap).second, 100 * 100 * 9 / 10) << "the field is drawn";

  for (const fs::path& pdf : {updated, locked}) {
    SCOPED_TRACE(pdf.filename().string());
    auto doc = engine::open_pdf_file(pdf);
    ASSERT_TRUE(doc.ok()) << doc.error().text;
    auto bitmap = engine::render_page_bitmap(doc.value(), 0, 200, 100);
    ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
    const auto [green, red] = green_and_red(*bitmap);
    EXPECT_GT(green, 100 * 100 * 9 / 10) << "the page itself is drawn";
    EXPECT_EQ(red, 0) << "the field is left out";
    EXPECT_NE(testsupport::read_file(env.data() / "log.txt").find(pdf.string() + " 不畫表單欄位"),
              std::string::npos);
  }
}

// A common producer slip: the fields are listed in /Fields and again as kids
// of their parent. Nothing repeats along a path, so the ticked box (red when
// on) and the filled text field (blue) are drawn.
TEST(FormFields, AFieldListedTwiceKeepsItsValues) {
  const auto stream = [](const std::string& data) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string pdf_text = util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [5 0 R 6 0 R] >>",
      "<< /T (group) /Kids [5 0 R 6 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (tick) /Parent 4 0 R /V /Yes /AS /Yes /F 4 "
      "/P 3 0 R /Rect [0 0 100 100] /AP << /N << /Yes 7 0 R /Off 8 0 R >> >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Parent 4 0 R /V (filled) /F 4 "
      "/P 3 0 R /Rect [100 0 200 100] /AP << /N 9 0 R >> >>",
      stream("1 0 0 rg 0 0 100 100 re f"),
      stream(""),
      stream("0 0 1 rg 0 0 100 100 re f"),
  });
  ASSERT_EQ(pdfium::check_form_field_tree(pdf_text).verdict,
            pdfium::FormTreeCheck::Verdict::kSound);
  testsupport::IsolatedEnv env;
  const fs::path pdf = env.root() / "twice.pdf";
  testsupport::write_file(pdf, pdf_text);
  auto doc = engine::open_pdf_file(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  auto bitmap = engine::render_page_bitmap(doc.value(), 0, 200, 100);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
  int red_left = 0, blue_right = 0;
  for (int y = 0; y < bitmap->height; ++y)
    for (int x = 0; x < bitmap->width; ++x) {
      const uint8_t* p = &bitmap->pixels[(static_cast<size_t>(y) * bitmap->width + x) * 4];
      red_left += x < 100 && p[2] > 200 && p[1] < 60 && p[0] < 60;
      blue_right += x >= 100 && p[0] > 200 && p[1] < 60 && p[2] < 60;
    }
  EXPECT_GT(red_left, 100 * 100 * 9 / 10) << "the ticked box";
  EXPECT_GT(blue_right, 100 * 100 * 9 / 10) << "the filled text field";
}

}  // namespace
