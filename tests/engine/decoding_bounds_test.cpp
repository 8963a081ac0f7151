// Data that inflates far past what its object claims is decoded only as far
// as the object needs: a 4 x 4 picture whose samples inflate to 256 MiB
// costs kilobytes, through qpdf's own decoders, in the colour stage too,
// and PDFium is handed such an inline picture cut to what it draws.
#include <gtest/gtest.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/guards/inline_image_bounds.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf/qpdf_streams.h"
#include "raster_checks.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr size_t kInflated = size_t{256} << 20;

// `head`, then `fill` up to `size` bytes, deflated a chunk at a time
// (never held whole).
std::string deflated_fill(size_t size, char fill = '\x80', const std::string& head = {}) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string chunk(1 << 20, fill);
  chunk.replace(0, head.size(), head);
  std::string out;
  char buffer[1 << 16];
  for (size_t done = 0; done < size; done += chunk.size()) {
    if (done > 0 && !head.empty()) chunk.replace(0, head.size(), head.size(), fill);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(chunk.size());
    const int flush = done + chunk.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out + ">";
}

// This process's peak resident size in MiB.
long peak_mib() {
  long kib = 0;
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status && std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  if (status) std::fclose(status);
  return kib / 1024;
}

TEST(DecodingBounds, StopsAtTheBound) {
  const std::string bomb = deflated_fill(kInflated);
  const long before = peak_mib();
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, bomb);
  stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  auto from_stream = decoded_up_to(stream, 48);
  auto chained = decoded_up_to(hex(bomb), QPDFObjectHandle::parse("[/AHx /Fl]"), 48);
  ASSERT_TRUE(from_stream && chained);
  EXPECT_EQ(*from_stream, std::string(48, '\x80'));
  EXPECT_EQ(*chained, std::string(48, '\x80'));
  EXPECT_LT(peak_mib() - before, 64) << "the decoding went past its bound";

  // Shorter data comes whole; data damaged before the bound, or a filter
  // qpdf does not know, gives nothing.
  auto short_data = decoded_up_to(hex("abc"), QPDFObjectHandle::newName("/AHx"), 48);
  ASSERT_TRUE(short_data);
  EXPECT_EQ(*short_data, "abc");
  EXPECT_FALSE(decoded_up_to("not flate at all", QPDFObjectHandle::newName("/Fl"), 48));
  EXPECT_FALSE(decoded_up_to("data", QPDFObjectHandle::newName("/NoSuchDecode"), 48));
}

// The colour stage on a page whose inline picture of 4 x 4 pixels
// inflates to 256 MiB: the picture comes out gray, at a small cost.
TEST(DecodingBounds, InflatingInlinePictureMadeGray) {
  testsupport::IsolatedEnv env;
  const std::string content =
      "q 200 0 0 200 100 100 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F [/AHx /Fl] ID " +
      hex(deflated_fill(kInflated)) + " EI Q\n0 0 1 rg 400 400 100 100 re f\n";
  const std::string pdf = util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       testsupport::stream_object(content)});
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(in, pdf);
  const long before = peak_mib();
  config::OutputOptions o;
  o.gray = true;
  auto saved = run_output_pipeline_plain(testsupport::pages(in, 1), o, out);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_LT(peak_mib() - before, 200) << "the picture was decoded whole";
  // pdftoppm sees the picture's mid gray and no colour left.
  const enginetest::Raster r = enginetest::poppler_raster(out, 1, 36, env.root());
  EXPECT_EQ(enginetest::count_pixels(r, enginetest::is_coloured), 0);
  const enginetest::Rgb mid = r.at(r.width * 200 / 612, r.height * 592 / 792);
  EXPECT_NEAR(mid.r, 128, 3);
}

// A page whose inline picture is 4 x 4 mid-gray pixels behind `filter`.
std::string inline_picture_pdf(const std::string& filter, const std::string& data) {
  const std::string content = "q 200 0 0 200 100 100 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F " + filter +
                              " ID " + data + "\nEI Q\n0 0 1 rg 400 400 100 100 re f\n";
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       testsupport::stream_object(content)});
}

bool is_mid_gray(enginetest::Rgb c) {
  return std::abs(c.r - 128) < 8 && std::abs(c.g - 128) < 8 && std::abs(c.b - 128) < 8;
}

// PDFium decodes an inline picture's Flate data whole to find its end:
// the stages that load pages get the picture cut to what it draws, and
// every mode still draws it.
TEST(DecodingBounds, InflatingInlineFlatePictureCutBeforePdfium) {
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "in.pdf";
  testsupport::write_file(in, inline_picture_pdf("/Fl", deflated_fill(kInflated)));
  // The same with its objects in object streams, whose streams are read
  // another way.
  const fs::path packed = env.root() / "packed.pdf";
  ASSERT_EQ(
      std::system(("qpdf --object-streams=generate '" + in.string() + "' '" + packed.string() + "'")
                      .c_str()),
      0);
  config::OutputOptions gray, nup, crop;
  gray.gray = true;
  nup.nup = 2;
  crop.crop_on = true;
  crop.crop_l = 30, crop.crop_t = 150, crop.crop_w = 100,
  crop.crop_h = 120;  // mm, round the picture
  const long before = peak_mib();
  for (const auto& [name, o] : {std::pair{"gray", gray}, {"2-up", nup}, {"crop", crop}})
    for (const fs::path& source : {in, packed}) {
      SCOPED_TRACE(name + (" " + source.filename().string()));
      const fs::path out = env.root() / (std::string(name) + ".pdf");
      auto saved = run_output_pipeline_plain(testsupport::pages(source, 1), o, out);
      ASSERT_TRUE(saved) << saved.error().text;
      EXPECT_LT(fs::file_size(out), 64u << 10);
      const enginetest::Raster r = enginetest::poppler_raster(out, 1, 36, env.root());
      EXPECT_GT(enginetest::count_pixels(r, is_mid_gray), 20) << "the picture is not drawn";
    }
  EXPECT_LT(peak_mib() - before, 200) << "PDFium inflated the picture whole";
}

// The same picture drawn from a form, reached the ways a page names its
// resources: its own (one dictionary shared by two pages), inherited from
// the page tree, and from the second stream of a content array.
TEST(DecodingBounds, InflatingPictureInFormsCutBeforePdfium) {
  testsupport::IsolatedEnv env;
  const std::string picture = "q 200 0 0 200 100 100 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F /Fl ID " +
                              deflated_fill(kInflated) + "\nEI Q\n";
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  };
  const std::string form =
      stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", picture);  // object 6
  const std::string draw = stream("", "/Fm Do\n");                           // object 5
  const std::string resources = "<< /XObject << /Fm 6 0 R >> >>";            // object 4
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ";
  const struct {
    const char* name;
    std::vector<std::string> objects;
    uint32_t pages;
  } shapes[] = {
      {"shared own resources",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
        "<< " + page + "/Resources 4 0 R /Contents 5 0 R >>", resources, draw, form,
        "<< " + page + "/Resources 4 0 R /Contents 5 0 R >>"},
       2},
      {"inherited resources",
       {"<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 4 0 R >>",
        "<< " + page + "/Contents 5 0 R >>", resources, draw, form},
       1},
      {"content array",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< " + page + "/Contents [7 0 R 5 0 R] >>", "<< >>", stream("", picture), "<< >>",
        stream("", "0 0 1 rg 400 400 100 100 re f\n")},
       1},
  };
  config::OutputOptions crop;
  crop.crop_on = true;
  crop.crop_l = 30, crop.crop_t = 150, crop.crop_w = 100, crop.crop_h = 120;  // round the picture
  const long before = peak_mib();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, util::pdf_file_from_objects(shape.objects));
    auto saved = run_output_pipeline_plain(testsupport::pages(in, shape.pages), crop, out);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_LT(fs::file_size(out), 64u << 10) << "the picture is not cut";
    const enginetest::Raster r = enginetest::poppler_raster(out, 1, 36, env.root());
    EXPECT_GT(enginetest::count_pixels(r, is_mid_gray), 20) << "the picture is not drawn";
  }
  EXPECT_LT(peak_mib() - before, 200) << "PDFium inflated the picture whole";
}

// The cut keeps every byte of the content but the picture's data, which
// decodes to the picture's bound; pictures within it stay as written.
TEST(DecodingBounds, InlinePictureCutToItsBound) {
  EXPECT_FALSE(cut_inline_images("0 g BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI 1 g"));
  const std::string content = "0 g\nBI /W 4 /H 4 /CS /RGB /BPC 8 /F [/Fl] /L 9 ID " +
                              deflated_fill(4 << 20) + "\nEI\n1 g\n";
  auto cut = cut_inline_images(content);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->rfind("0 g\nBI ", 0), 0u);
  ASSERT_NE(cut->find("\nEI\n1 g\n"), std::string::npos);
  const size_t id = cut->find(" ID ");
  const std::string data = cut->substr(id + 4, cut->rfind("\nEI") - id - 4);
  EXPECT_EQ(cut->substr(0, id).find("/L "), std::string::npos);
  auto decoded = decoded_up_to(data, QPDFObjectHandle::newName("/Fl"), 8 << 20);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 2 * 4 * (4 * 3 + 1) + (1u << 20));
  EXPECT_FALSE(cut_inline_images(*cut)) << "a cut picture is cut again";
}

// One blue page whose catalog, page tree and page lie in an object stream
// padded to inflate to `size` bytes; with `lying`, its index puts the page
// 300 MB in.
std::string padded_object_stream_pdf(size_t size, bool lying = false) {
  const std::string objects[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                 "/Contents 5 0 R >>"};
  std::string index, body;
  for (int i = 0; i < 3; ++i) {
    index += std::to_string(i + 1) + " " +
             std::to_string(lying && i == 2 ? size_t{300} << 20 : body.size()) + " ";
    body += objects[i] + "\n";
  }
  const std::string packed = deflated_fill(size, ' ', index + body);
  const std::string content = "0 0 1 rg 20 20 160 160 re f";
  std::string pdf = "%PDF-1.5\n";
  std::vector<size_t> at(7, 0);
  at[4] = pdf.size();
  pdf += "4 0 obj\n" +
         testsupport::stream_object(
             "/Type /ObjStm /N 3 /First " + std::to_string(index.size()) + " /Filter /FlateDecode",
             packed) +
         "\nendobj\n";
  at[5] = pdf.size();
  pdf += "5 0 obj\n" + testsupport::stream_object(content) + "\nendobj\n";
  at[6] = pdf.size();
  std::string rows;
  auto row = [&](int type, size_t field, int index_or_gen) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 255);
    rows += static_cast<char>(index_or_gen >> 8), rows += static_cast<char>(index_or_gen & 255);
  };
  row(0, 0, 65535);
  for (int i = 0; i < 3; ++i) row(2, 4, i);
  for (int n = 4; n <= 6; ++n) row(1, at[n], 0);
  pdf += "6 0 obj\n" +
         testsupport::stream_object("/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", rows) +
         "\nendobj\n";
  return pdf + "startxref\n" + std::to_string(at[6]) + "\n%%EOF\n";
}

// PDFium decodes an object stream whole and keeps it: a source whose
// object stream is padded is read from a copy with the padding cut, and
// its page comes out whole in every mode.
TEST(DecodingBounds, PaddedObjectStreamCutBeforePdfium) {
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "padded.pdf";
  testsupport::write_file(in, padded_object_stream_pdf(kInflated));
  config::OutputOptions plain, gray, nup, crop;
  gray.gray = true;
  nup.nup = 2;
  crop.crop_on = true;
  crop.crop_l = 10, crop.crop_t = 10, crop.crop_w = 50, crop.crop_h = 50;
  const long before = peak_mib();
  for (const auto& [name, o] :
       {std::pair{"plain", plain}, {"gray", gray}, {"2-up", nup}, {"crop", crop}}) {
    SCOPED_TRACE(name);
    const fs::path out = env.root() / (std::string(name) + ".pdf");
    auto saved = run_output_pipeline_plain(testsupport::pages(in, 1), o, out);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_LT(fs::file_size(out), 64u << 10);
    const enginetest::Raster r = enginetest::poppler_raster(out, 1, 36, env.root());
    EXPECT_GT(enginetest::count_pixels(r,
                                       [&](enginetest::Rgb c) {
                                         return o.gray ? c.r < 60 && c.r == c.g && c.g == c.b
                                                       : enginetest::is_blue(c);
                                       }),
              100)
        << "the page is lost";
  }
  EXPECT_LT(peak_mib() - before, 200) << "an object stream was decoded whole";

  // An index that puts an object past any program's object stream: the
  // file is refused, at the same small cost.
  const fs::path lying = env.root() / "lying.pdf";
  testsupport::write_file(lying, padded_object_stream_pdf(kInflated, true));
  auto refused = run_output_pipeline_plain(testsupport::pages(lying, 1), nup,
                                           fs::path(env.root() / "lying-out.pdf"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("檔案內容無法處理"), std::string::npos)
      << refused.error().text;
  EXPECT_LT(peak_mib() - before, 200) << "an object stream was decoded whole";
}

}  // namespace
}  // namespace engine
