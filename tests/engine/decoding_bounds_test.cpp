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

#include "config/output_options.h"
#include "engine/inline_image_bounds.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf_streams.h"
#include "raster_checks.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr size_t kInflated = size_t{256} << 20;

// `size` bytes of 0x80, deflated a chunk at a time (never held whole).
std::string deflated_fill(size_t size) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string chunk(1 << 20, '\x80');
  std::string out;
  char buffer[1 << 16];
  for (size_t done = 0; done < size; done += chunk.size()) {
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
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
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
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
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
  config::OutputOptions gray, nup, crop;
  gray.gray = true;
  nup.nup = 2;
  crop.crop_on = true;
  crop.crop_l = 30, crop.crop_t = 150, crop.crop_w = 100,
  crop.crop_h = 120;  // mm, round the picture
  const long before = peak_mib();
  for (const auto& [name, o] : {std::pair{"gray", gray}, {"2-up", nup}, {"crop", crop}}) {
    SCOPED_TRACE(name);
    const fs::path out = env.root() / (std::string(name) + ".pdf");
    auto saved = run_output_pipeline_plain(testsupport::pages(in, 1), o, out);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_LT(fs::file_size(out), 64u << 10);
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

}  // namespace
}  // namespace engine
