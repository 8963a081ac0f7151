// Pages made of form fields are drawn as a viewer draws them: the widgets'
// appearances show in every rendering (the page view, the preview and
// printing render through render_page_bitmap; page images as well).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/page_images.h"
#include "pdfium/form_tree.h"
#include "platform/image_codec.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/pdf_updates.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/data_folder.h"
#include "util/job_name_file.h"
#include "util/result.h"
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
      testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 100]", appearance),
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
  testsupport::write_file(pdf, testsupport::doubling_form(25));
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

  // Said once per document, however often it is drawn, naming it: the
  // drawn one by its path, the exported one by its pictures' name too.
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  for (const std::string& named : {pdf.string(), "page（" + pdf.string() + "）"}) {
    const std::string line = "表單欄位樹載入時要走訪超過 200000 次，" + named + " 不畫表單欄位";
    size_t said = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << named << "\n" << log;
  }

  // The same tree without the repeats keeps its field.
  std::string sound = testsupport::doubling_form(3);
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

// A form of 1,510 text fields, ten to a page, each a red box of its own
// under a parent field per page; written again by qpdf with object streams
// (a hundred objects to a stream). Its fields are drawn on the last page,
// and the log says nothing of the form.
TEST(FormFields, ALargeFormPackedByQpdfKeepsItsFields) {
  constexpr int kFields = 1510, kPerPage = 10, kPages = kFields / kPerPage;
  const std::string red = "1 0 0 rg 0 0 100 10 re f";
  std::vector<std::string> objects = {
      "", "", testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 10]", red)};
  std::string pages, parents;
  for (int p = 0; p < kPages; ++p) {
    const int page = static_cast<int>(objects.size()) + 1, parent = page + 1;
    pages += std::to_string(page) + " 0 R ";
    parents += std::to_string(parent) + " 0 R ";
    std::string widgets;
    for (int f = 0; f < kPerPage; ++f) widgets += std::to_string(parent + 1 + f) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + widgets +
                      "] >>");
    objects.push_back("<< /T (p" + std::to_string(p) + ") /Kids [" + widgets + "] >>");
    for (int f = 0; f < kPerPage; ++f)
      objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(f) +
                        ") /Parent " + std::to_string(parent) + " 0 R /P " + std::to_string(page) +
                        " 0 R /F 4 /Rect [50 " + std::to_string(10 + 18 * f) + " 150 " +
                        std::to_string(20 + 18 * f) + "] /AP << /N 3 0 R >> >>");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + parents + "] >> >>";
  objects[1] = "<< /Type /Pages /Kids [" + pages + "] /Count " + std::to_string(kPages) + " >>";

  testsupport::IsolatedEnv env;
  const fs::path plain = env.root() / "plain.pdf", packed = env.root() / "表單.pdf";
  testsupport::write_file(plain, util::pdf_file_from_objects(objects));
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--object-streams=generate", plain.string(), packed.string()}),
            0);
  ASSERT_EQ(testsupport::read_file(packed).find("/Kids"), std::string::npos)
      << "the fields are in object streams";
  auto doc = engine::open_pdf_file(packed);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  ASSERT_EQ(engine::page_count(doc.value()), static_cast<uint32_t>(kPages));
  auto bitmap = engine::render_page_bitmap(doc.value(), kPages - 1, 200, 200);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().text;
  EXPECT_GT(green_and_red(*bitmap).second, kPerPage * 100 * 10 * 9 / 10) << "the fields are drawn";
  const fs::path log = env.data() / "log.txt";
  EXPECT_EQ(fs::exists(log) ? testsupport::read_file(log).find("表單欄位") : std::string::npos,
            std::string::npos);
}

// A received job is drawn from working files (the job in the inbox, the
// output's copy in `work`): the log names the document as the user knows it.
TEST(FormFields, TheLogNamesTheDocumentNotItsWorkingFile) {
  testsupport::IsolatedEnv env;
  const fs::path inbox = util::data_subfolder("inbox").path;
  const fs::path job = inbox / "1797295142598424459_3715_10.pdf";
  testsupport::write_file(job, testsupport::doubling_form(25));
  ASSERT_TRUE(util::write_job_name(job, "季報"));
  const std::string name = util::received_job_title(job, "");
  ASSERT_EQ(name, "季報");

  const fs::path out = env.root() / "out";
  fs::create_directories(out);
  struct Road {
    const char* what;
    std::function<bool()> run;
  };
  const std::vector<Road> roads = {
      {"gray save",
       [&] {
         config::OutputOptions o;
         o.gray = true;
         o.doc_label = name;
         return engine::run_output_pipeline_plain(testsupport::pages(job, 1), o, out / "季報.pdf")
             .ok();
       }},
      {"page images", [&] { return engine::export_page_images(job, out, name, 0, 72).ok(); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    fs::remove(env.data() / "log.txt");
    ASSERT_TRUE(road.run());
    const std::string log = testsupport::read_file(env.data() / "log.txt");
    const size_t named = log.find("次，季報（" + util::data_folder().path.string() + "/");
    EXPECT_NE(named, std::string::npos) << log;
    EXPECT_LT(log.find("） 不畫表單欄位", named), log.find('\n', named)) << log;
  }
}

// The doubling tree of an update stored in an object stream, over a sound
// tree as first written; then the same file encrypted with an empty user
// password. Both are drawn at once, without the field.
TEST(FormFields, TreesDoubledByAnUpdateOrEncryptedAreLeftOut) {
  testsupport::IsolatedEnv env;
  constexpr int kLevels = 25;
  std::string sound = testsupport::doubling_form(kLevels);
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
  const auto appearance = [](const std::string& data) {
    return testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", data);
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
      appearance("1 0 0 rg 0 0 100 100 re f"),
      appearance(""),
      appearance("0 0 1 rg 0 0 100 100 re f"),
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
