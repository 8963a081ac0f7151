/*
 * Checks which pictures engine::jpeg_pictures picks for re-encoding, and that the smallest size
 * level of the output pipeline makes files smaller while pictures still look the same. The first
 * test builds a PDF in memory with qpdf. It holds one image stream per table row plus two pictures
 * that use the last two rows as masks. It writes the file with object streams, reads it back and
 * compares each picture's component count with its row. The SmallestSize tests build pages with
 * util::write_test_pdf or enginetest::write_pdf and save them at size levels 0 to 2. They check
 * the results with qpdf --check and with poppler's pdfimages and pdftoppm, each in its own
 * IsolatedEnv whose work folder must be empty when the test ends.
 */
#include "engine/jpeg_recompress.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "pdfium/qpdf_file.h"
#include "platform/image_codec.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using testsupport::read_file;
using testsupport::write_file;

// ---- which pictures are re-encoded ----

// An image dictionary of 40 × 30 RGB JPEG samples with `extra` entries (PDF
// text) put in or over its own.
std::string image_dict(const std::string& extra) {
  // The extra text comes after the fixed entries, so a repeated key such as "/ColorSpace
  // /DeviceGray" takes the place of the default, as the rows expect.
  return "<< /Type /XObject /Subtype /Image /Width 40 /Height 30 /BitsPerComponent 8 "
         "/ColorSpace /DeviceRGB /Filter /DCTDecode " +
         extra + " >>";
}

// `pdf` written by qpdf's library with object streams, as qpdf's
// compression leaves it, and read again.
std::unique_ptr<QPDF> written_and_read(QPDF& pdf, std::string& bytes) {
  // QPDFWriter writes only the objects reachable from the trailer, so each picture must hang off
  // the catalog before this call.
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // The bytes are kept in the caller's string, which the test keeps alive for as long as it uses
  // the returned document.
  bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  return pdf_structure::open_qpdf_bytes(bytes);
}

TEST(JpegPictures, OnlyPlainEightBitGrayOrRgbJpegPictures) {
  QPDF pdf;
  pdf.emptyPDF();
  // Makes a stream whose /N gives the profile's component count and returns its "id 0 R" reference
  // text, ready to splice into a /ICCBased array.
  auto profile = [&](int n) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, "profile");
    s.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
    return std::to_string(s.getObjectID()) + " 0 R";
  };
  const std::string icc3 = profile(3), icc4 = profile(4);
  // A colour space that is an object of its own lands in an object stream.
  const std::string gray_by_reference =
      std::to_string(
          pdf.makeIndirectObject(QPDFObjectHandle::newName("/DeviceGray")).getObjectID()) +
      " 0 R";
  // A row whose components is 0 must not be among the pictures found; any other value is the count
  // the finder must report.
  struct Row {
    const char* name;
    std::string dict;
    int components;  // 0: left alone
  } rows[] = {
      {"rgb", image_dict(""), 3},
      {"gray", image_dict("/ColorSpace /DeviceGray"), 1},
      {"filter as a one-item list", image_dict("/Filter [/DCTDecode]"), 3},
      {"icc with three components", image_dict("/ColorSpace [/ICCBased " + icc3 + "]"), 3},
      {"icc with four components", image_dict("/ColorSpace [/ICCBased " + icc4 + "]"), 0},
      {"colour space by reference", image_dict("/ColorSpace " + gray_by_reference), 1},
      {"cmyk", image_dict("/ColorSpace /DeviceCMYK"), 0},
      {"indexed", image_dict("/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>]"), 0},
      {"no colour space", image_dict("/ColorSpace null"), 0},
      {"flate", image_dict("/Filter /FlateDecode"), 0},
      {"flate over jpeg", image_dict("/Filter [/FlateDecode /DCTDecode]"), 0},
      {"sixteen bits", image_dict("/BitsPerComponent 16"), 0},
      {"stencil mask", image_dict("/ImageMask true /ColorSpace null"), 0},
      {"colour transform set", image_dict("/DecodeParms << /ColorTransform 0 >>"), 0},
      {"other decode parameters", image_dict("/DecodeParms << >>"), 3},
      {"decode array kept", image_dict("/Decode [1 0 1 0 1 0]"), 3},
      {"width not an integer", image_dict("/Width 40.0"), 0},
      {"not an image", image_dict("/Subtype /Form"), 0},
      {"used as a soft mask", image_dict("/ColorSpace /DeviceGray"), 0},
      {"used as a colour key mask", image_dict(""), 0},
  };
  // Every stream goes into one array under the catalog, so all of them are written and their order
  // survives the renumbering.
  QPDFObjectHandle all = QPDFObjectHandle::newArray();
  // Object numbers in row order, used below to point the two masked pictures at the last two rows.
  std::vector<int> numbers;
  for (const Row& row : rows) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, "data");
    s.replaceDict(QPDFObjectHandle::parse(&pdf, row.dict));
    all.appendItem(s);
    numbers.push_back(s.getObjectID());
  }
  // Two more pictures that point at the last two rows as their masks.
  const size_t n = std::size(rows);
  // There are 20 rows, so n is 20: /SMask points at numbers[18] ("used as a soft mask") and /Mask
  // at numbers[19] ("used as a colour key mask"), which keeps those two rows out of the results.
  for (const char* key : {"/SMask", "/Mask"}) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, "data");
    const int mask = numbers[n - (std::string(key) == "/SMask" ? 2 : 1)];
    s.replaceDict(QPDFObjectHandle::parse(
        &pdf, image_dict(std::string(key) + " " + std::to_string(mask) + " 0 R")));
    all.appendItem(s);
    numbers.push_back(s.getObjectID());
  }
  pdf.getRoot().replaceKey("/Pictures", all);

  std::string bytes;
  auto read = written_and_read(pdf, bytes);
  ASSERT_TRUE(read);
  // The written file renumbers its objects: rows are found by their place
  // in the list.
  QPDFObjectHandle listed = read->getRoot().getKey("/Pictures");
  // 22 items: the 20 rows and the two masked pictures.
  ASSERT_EQ(listed.getArrayNItems(), static_cast<int>(n + 2));
  // Maps each picked picture to its component count; any picture not in the map counts as 0.
  std::map<QPDFObjGen, int> found;
  for (const auto& p : engine::jpeg_pictures(*read)) {
    found[p.object] = p.components;
    EXPECT_EQ(p.width, 40u);
    EXPECT_EQ(p.height, 30u);
  }
  for (size_t i = 0; i < n + 2; ++i) {
    SCOPED_TRACE(i < n ? rows[i].name : "masked picture");
    const QPDFObjGen og = listed.getArrayItem(static_cast<int>(i)).getObjGen();
    // The two masked pictures are plain 40 × 30 RGB JPEGs and must be picked with 3 components,
    // though their masks are not.
    EXPECT_EQ(found.count(og) ? found[og] : 0, i < n ? rows[i].components : 3);
  }
}

// ---- the smallest size level through the output pipeline ----

util::TestPdfDocument a4_document() {
  // 595 × 842 points is an A4 page.
  util::TestPdfDocument doc;
  doc.pages.emplace_back();
  doc.pages[0].width = 595;
  doc.pages[0].height = 842;
  return doc;
}

// The picture of the self-test's compression case: 900 × 900, varied
// everywhere, so each level makes a difference.
util::TestPdfImage photo(float x, float y, float size, bool with_mask) {
  // Red follows the column, green the row and blue a mix of both. At row 10, column 20 that gives
  // red 5, green 2 and blue (130 + 140) % 256 = 14. The alpha is 255 over the left half and i %
  // 251 over the right half, where i % 900 is the column.
  util::TestPdfImage img;
  img.width = img.height = 900;
  img.rgb.resize(900u * 900u * 3u);
  for (uint32_t row = 0; row < 900; ++row)
    for (uint32_t col = 0; col < 900; ++col) {
      // The largest offset, (899 × 900 + 899) × 3, fits easily in 32 bits.
      uint8_t* p = img.rgb.data() + (row * 900u + col) * 3u;
      p[0] = static_cast<uint8_t>(col / 4);
      p[1] = static_cast<uint8_t>(row / 4);
      p[2] = static_cast<uint8_t>((13 * row + 7 * col) % 256);
    }
  if (with_mask) {
    img.alpha.resize(900u * 900u);
    for (uint32_t i = 0; i < 900u * 900u; ++i)
      img.alpha[i] = static_cast<uint8_t>((i % 900) < 450 ? 255 : i % 251);
  }
  img.x = x;
  img.y = y;
  img.w = img.h = size;
  return img;
}

// A small picture qpdf leaves as it is (under its 128-pixel minimum).
util::TestPdfImage small_picture() {
  // Red rises with the column and green with the row, each in steps of 4, over a fixed blue: i =
  // 65 (row 1, column 1) gives (4, 4, 90).
  util::TestPdfImage img;
  img.width = img.height = 64;
  for (uint32_t i = 0; i < 64u * 64u; ++i)
    img.rgb.insert(img.rgb.end(), {uint8_t(i % 64 * 4), uint8_t(i / 64 * 4), 90});
  img.x = 450;
  img.y = 700;
  img.w = img.h = 64;
  return img;
}

// A gray JPEG picture, given to the page as is.
util::TestPdfImage gray_jpeg_picture() {
  // Four bytes per pixel, filled with 255 so the alpha stays opaque while the three colour bytes
  // are set below.
  platform::RgbaImage gray{600, 600, std::vector<uint8_t>(600u * 600u * 4u, 255)};
  for (uint32_t i = 0; i < 600u * 600u; ++i) {
    // Column / 3 plus (row % 7) × 9 peaks at 199 + 54 = 253, so it never wraps. Row 10, column 300
    // gives 100 + 27 = 127.
    const uint8_t v = static_cast<uint8_t>((i % 600) / 3 + (i / 600) % 7 * 9);
    gray.pixels[4 * i] = gray.pixels[4 * i + 1] = gray.pixels[4 * i + 2] = v;
  }
  util::TestPdfImage img;
  img.width = img.height = 600;
  // Encoded at quality 95 as one-channel JPEG. jpeg_gray marks the bytes as gray so the page
  // carries them as they are.
  img.jpeg = platform::encode_jpeg(gray, 95, platform::JpegColour::kGray).value();
  img.jpeg_gray = true;
  img.x = 80;
  img.y = 300;
  img.w = img.h = 400;
  return img;
}

// One row of pdfimages -list: the type, colour and encoding columns and the pixel size and
// component count.
struct ListedImage {
  std::string type, colour, enc;
  int width = 0, height = 0, comps = 0;
};

// Poppler's list of the pictures on the pages.
std::vector<ListedImage> listed_images(const fs::path& pdf, const std::string& password = "") {
  // A password is passed as the user password so encrypted output can be listed.
  std::vector<std::string> argv = {"pdfimages", "-list"};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(pdf.string());
  std::istringstream lines(testsupport::command_output(argv));
  std::string line;
  std::vector<ListedImage> out;
  // The first two lines are the header and its rule. Later lines that do not parse into all nine
  // columns are dropped.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    ListedImage i;
    int page = 0, num = 0, bpc = 0;
    if (f >> page >> num >> i.type >> i.width >> i.height >> i.colour >> i.comps >> bpc >> i.enc)
      out.push_back(i);
  }
  return out;
}

// Page 1 drawn by poppler at a low resolution.
platform::RgbaImage rendered(const fs::path& pdf, const fs::path& stem) {
  // Renders at 30 dpi into stem.png. On failure it returns an empty image, which mean_difference
  // scores 255.
  EXPECT_EQ(testsupport::run_command(
                {"pdftoppm", "-png", "-r", "30", "-singlefile", pdf.string(), stem.string()}),
            0);
  auto image = platform::decode_image(read_file(stem.string() + ".png"));
  EXPECT_TRUE(image.ok());
  return image.ok() ? image.value() : platform::RgbaImage{};
}

double mean_difference(const platform::RgbaImage& a, const platform::RgbaImage& b) {
  // Averages the absolute difference of every RGBA byte, alpha included. If the sizes differ or
  // there are no pixels, it returns 255, so any "below 4" check fails. If every byte differs by 2,
  // the result is 2.0.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / static_cast<double>(a.pixels.size());
}

class SmallestSize : public testing::Test {
 protected:
  // The pipeline must remove its scratch files under the data folder after each save, whether it
  // succeeded or not.
  void TearDown() override {
    fs::path work = env_.data() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  // Runs one file through the pipeline at the given size level. A password switches on opening
  // protection; the output lands in the test's root under `name`.
  fs::path save(const fs::path& source, uint8_t level, const std::string& name,
                const std::string& password = "") {
    OutputOptions o;
    o.size = level;
    if (!password.empty()) {
      o.pw_on = true;
      o.open_pw = password;
    }
    fs::path target = env_.root() / name;
    auto r = engine::run_output_pipeline_plain({{source, 0, 0}}, o, target);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return target;
  }

  testsupport::IsolatedEnv env_;
};

// For each source, size levels 0, 1 and 2 must never grow and 1 to 2 must shrink. The level-2 file
// must keep one JPEG picture in the source's colour and render within 4 per byte of the source.
TEST_F(SmallestSize, EachLevelIsSmallerAndLooksTheSame) {
  util::TestPdfDocument photo_doc = a4_document();
  photo_doc.pages[0].images.push_back(photo(50, 50, 400, false));
  util::TestPdfDocument gray_doc = a4_document();
  gray_doc.pages[0].images.push_back(gray_jpeg_picture());
  struct Row {
    const char* name;
    std::string pdf;
    const char* colour;
  } rows[] = {
      {"rgb photo, made jpeg by qpdf", util::write_test_pdf(photo_doc), "rgb"},
      {"gray jpeg as given", util::write_test_pdf(gray_doc), "gray"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path source = env_.root() / "source.pdf";
    write_file(source, row.pdf);
    uint64_t sizes[3];
    for (uint8_t level : {0, 1, 2})
      sizes[level] = fs::file_size(save(source, level, "out" + std::to_string(level) + ".pdf"));
    EXPECT_LT(sizes[2], sizes[1]) << sizes[0] << " " << sizes[1] << " " << sizes[2];
    EXPECT_LE(sizes[1], sizes[0]);
    // The level-2 file that save wrote for level 2 above.
    const fs::path smallest = env_.root() / "out2.pdf";
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", smallest.string()}), 0);
    auto images = listed_images(smallest);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].enc, "jpeg");
    EXPECT_EQ(images[0].colour, row.colour);
    EXPECT_EQ(images[0].comps, std::string(row.colour) == "rgb" ? 3 : 1);
    EXPECT_LT(
        mean_difference(rendered(source, env_.root() / "a"), rendered(smallest, env_.root() / "b")),
        4.0);
  }
}

// A masked photo and a picture too small to touch. At level 2 only the photo may become JPEG; its
// soft mask and the small picture must keep every sample.
TEST_F(SmallestSize, MasksAndUntouchedPicturesStayExact) {
  util::TestPdfDocument doc = a4_document();
  doc.pages[0].images.push_back(photo(50, 50, 400, true));
  doc.pages[0].images.push_back(small_picture());
  const fs::path source = env_.root() / "masked.pdf";
  enginetest::write_pdf(source, doc);
  const fs::path out = save(source, 2, "out.pdf");
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);

  auto images = listed_images(out);
  // pdfimages lists the photo, then its soft mask, then the 64-pixel picture.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].type, "image");
  EXPECT_EQ(images[0].enc, "jpeg");
  EXPECT_EQ(images[1].type, "smask");
  EXPECT_NE(images[1].enc, "jpeg");
  EXPECT_EQ(images[2].width, 64);
  EXPECT_NE(images[2].enc, "jpeg");

  // The mask and the small picture come out sample for sample.
  const fs::path stem = env_.root() / "img";
  // pdfimages -png numbers its files from 000 in list order, so 001 is the soft mask and 002 the
  // small picture.
  ASSERT_EQ(testsupport::run_command({"pdfimages", "-png", out.string(), stem.string()}), 0);
  auto mask = platform::decode_image(read_file(stem.string() + "-001.png"));
  auto small = platform::decode_image(read_file(stem.string() + "-002.png"));
  ASSERT_TRUE(mask.ok() && small.ok());
  const auto& original = doc.pages[0].images;
  // The mask's gray sample is read from the red byte. ASSERT stops at the first mismatch, so a bad
  // file gives one line and not 810,000.
  for (uint32_t i = 0; i < 900u * 900u; ++i)
    ASSERT_EQ(mask->pixels[4 * i], original[0].alpha[i]) << "mask sample " << i;
  for (uint32_t i = 0; i < 64u * 64u; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(small->pixels[4 * i + c], original[1].rgb[3 * i + c])
          << "small picture sample " << i;
}

// The password mixes non-ASCII characters, a space and a double quote and is passed as a single
// argument. The unencrypted level-1 file is the size that the locked level-2 file must beat.
TEST_F(SmallestSize, EncryptedOutputOpensWithItsPassword) {
  util::TestPdfDocument doc = a4_document();
  doc.pages[0].images.push_back(photo(50, 50, 400, false));
  const fs::path source = env_.root() / "photo.pdf";
  enginetest::write_pdf(source, doc);
  const std::string pw = "密 \"碼";
  const fs::path level1 = save(source, 1, "one.pdf");
  const fs::path out = save(source, 2, "locked.pdf", pw);
  EXPECT_EQ(testsupport::run_command({"qpdf", "--password=" + pw, "--check", out.string()}), 0);
  // Any password other than the right one must fail to open the file.
  EXPECT_NE(testsupport::run_command({"qpdf", "--password=wrong", "--check", out.string()}), 0);
  auto images = listed_images(out, pw);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].enc, "jpeg");
  EXPECT_LT(fs::file_size(out), fs::file_size(level1));
}

}  // namespace
