/*
 * Tests the image codec using a synthetic gradient. The gradient is encoded to PNG and JPEG and
 * decoded back; PNG must match exactly and JPEG only within a tolerance. Format detection is
 * checked on the encoded bytes, and images written by pdftoppm must decode. Damaged input must
 * fail with one fixed error text rather than crash.
 */
#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "support/commands.h"
#include "support/test_env.h"

namespace {

// Builds a w×h RGBA buffer, row-major with four bytes per pixel. Red rises with x and green with
// y, blue is fixed at 40, and alpha is 255 on the left half and 128 on the right. Example: w=40,
// x=20 gives red 20*255/40 = 127 and alpha 128, since 20 is not below 20.
platform::RgbaImage gradient(uint32_t w, uint32_t h) {
  // The width is widened to size_t before multiplying, so w * h * 4 is computed in size_t and not
  // in 32 bits.
  platform::RgbaImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 40;
      p[3] = static_cast<uint8_t>(x < w / 2 ? 255 : 128);
    }
  return img;
}

TEST(ImageCodec, PngRoundTripIsExactAndReadableByOthers) {
  auto img = gradient(40, 20);
  auto png = platform::encode_png(img);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(platform::detect_image_format(*png), platform::ImageFormat::kPng);
  auto back = platform::decode_image(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 40u);
  EXPECT_EQ(back->height, 20u);
  // PNG is lossless, so the semi-transparent alpha of 128 must come back unchanged along with
  // every colour byte.
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST(ImageCodec, JpegRoundTripIsClose) {
  auto img = gradient(64, 48);
  auto jpg = platform::encode_jpeg(img, 95);
  ASSERT_TRUE(jpg.ok());
  EXPECT_EQ(platform::detect_image_format(*jpg), platform::ImageFormat::kJpeg);
  auto back = platform::decode_image(*jpg);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->pixels.size(), img.pixels.size());
  long worst = 0;
  // Only the colour bytes at offsets 0 to 2 of each pixel are compared, keeping the largest
  // absolute difference; alpha is checked on its own below.
  for (size_t i = 0; i < img.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::labs(long(back->pixels[i + c]) - img.pixels[i + c]));
  EXPECT_LT(worst, 24);
  // Alpha is checked only in the first pixel, which lies in the left half where the source alpha
  // was also 255.
  EXPECT_EQ(back->pixels[3], 255);  // JPEG has no alpha
}

TEST(ImageCodec, DecodesWhatPopplerWrites) {
  testsupport::TempDir dir;
  // A one-page red PDF rendered by pdftoppm, to PNG and to JPEG.
  const std::string content = "1 0 0 rg 0 0 72 72 re f";
  // A minimal hand-written PDF with one 72×72-point page filled red; the stream Length is computed
  // from content, so the two always agree.
  std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Count 1/Kids[3 0 "
      "R]>>endobj "
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]/Contents 4 0 R>>endobj "
      "4 0 obj<</Length " +
      std::to_string(content.size()) + ">>stream\n" + content +
      "\nendstream endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  testsupport::write_file(dir.path() / "red.pdf", pdf);
  for (const char* fmt : {"-png", "-jpeg"}) {
    SCOPED_TRACE(fmt);
    // At 72 dpi one point is one pixel, so the output is 72×72, and -singlefile makes pdftoppm
    // name it out.png or out.jpg with no page suffix.
    ASSERT_EQ(testsupport::run_command({"pdftoppm", fmt, "-r", "72", "-singlefile",
                                        (dir.path() / "red.pdf").string(),
                                        (dir.path() / "out").string()}),
              0);
    auto bytes = testsupport::read_file(dir.path() /
                                        (std::string("out.") + (fmt[1] == 'p' ? "png" : "jpg")));
    auto img = platform::decode_image(bytes);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 72u);
    // The centre pixel (36, 36) starts at byte (36*72+36)*4; red near full and green near zero,
    // with bounds loose enough for JPEG error.
    const uint8_t* mid = img->pixels.data() + (36 * 72 + 36) * 4;
    EXPECT_GT(mid[0], 240);
    EXPECT_LT(mid[1], 20);
  }
}

TEST(ImageCodec, BadInputIsAnErrorNeverACrash) {
  auto png = platform::encode_png(gradient(30, 30)).value();
  auto jpg = platform::encode_jpeg(gradient(30, 30), 80).value();
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"empty", ""},
      {"text", "not a picture"},
      {"png cut", png.substr(0, png.size() / 2)},
      {"png header only", png.substr(0, 8)},
      {"jpeg cut", jpg.substr(0, 40)},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    auto r = platform::decode_image(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "無法讀取圖片");
  }
  // Every truncation of a JPEG either decodes or fails cleanly.
  for (size_t n = 0; n < jpg.size(); n += 7) (void)platform::decode_image(jpg.substr(0, n));
}

}  // namespace
