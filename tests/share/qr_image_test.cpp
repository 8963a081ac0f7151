// The QR picture: geometry, the error-correction level read back from the
// picture, and a real decoder reading the link back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "share/qr_image.h"
#include "share_test_util.h"
#include "support/test_env.h"

namespace sharetest {
namespace {

// Module (x, y) of a picture: dark when the pixel at its centre is 0.
bool dark(const share::QrImage& img, uint32_t x, uint32_t y) {
  // Each picture has a 24-pixel white border and 6 pixels per module (side is 6 × modules + 48),
  // so a module is sampled 3 pixels into its square: module (8, 0) is pixel (75, 27).
  uint32_t px = 24 + 6 * x + 3, py = 24 + 6 * y + 3;
  return img.pixels[py * img.side + px] == 0;
}

// The 15 format bits of the copy beside the top-left finder, unmasked. The
// top two are the level: 00 is M (01 L, 11 Q, 10 H).
uint32_t format_bits(const share::QrImage& img) {
  uint32_t bits = 0;
  auto put = [&](int i, bool on) { bits |= uint32_t{on} << i; };
  // Bits 0–5 run down column 8 and bits 9–14 run left along row 8. Row 6 and column 6 are skipped
  // because the timing pattern crosses there, so i = 9 reads x = 5 and i = 14 reads x = 0.
  for (int i = 0; i <= 5; ++i) put(i, dark(img, 8, i));
  put(6, dark(img, 8, 7));
  put(7, dark(img, 8, 8));
  put(8, dark(img, 7, 8));
  for (int i = 9; i < 15; ++i) put(i, dark(img, 14 - i, 8));
  // XOR with the QR standard's fixed format mask gives back the raw format bits.
  return bits ^ 0x5412;
}

TEST(QrImage, GeometryAndLevel) {
  const std::string link60 = "http://192.168.1.23:49152/0123456789abcdef0123456789abcdef/0";
  ASSERT_EQ(link60.size(), 60u);
  struct Row {
    const char* name;
    std::string text;
    uint32_t modules;  // 0: cannot be encoded
  };
  // Module counts are 17 + 4 × version: 21 is version 1, 33 is version 4, 133 is version 29 and
  // 177 is version 40.
  const std::vector<Row> rows = {
      {"abc", "abc", 21},
      {"share link", link60, 33},
      {"largest byte text", std::string(2331, 'a'), 177},
      {"one byte too many", std::string(2332, 'a'), 0},
      {"far too long", std::string(3000, 'a'), 0},
      {"numeric mode: 3,000 digits fit version 29", std::string(3000, '7'), 133},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto img = share::make_qr_image(row.text);
    if (row.modules == 0) {
      EXPECT_FALSE(img.has_value());
      continue;
    }
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->side, 6 * row.modules + 48);
    EXPECT_EQ(img->pixels.size(), size_t{img->side} * img->side);
    // Shifting right by 13 keeps the two level bits, and 0 means level M.
    EXPECT_EQ(format_bits(*img) >> 13, 0u) << "not level M";
    for (uint8_t p : img->pixels) ASSERT_TRUE(p == 0 || p == 255);
  }

  auto abc = share::make_qr_image("abc");
  ASSERT_TRUE(abc.has_value());
  EXPECT_EQ(abc->side, 174u);
  EXPECT_EQ(abc->pixels.size(), 30276u);
  // For abc, the side is 6 × 21 + 48 = 174 and 174² = 30,276 pixels. The first 24 rows are all
  // border, the 6×6 block at (24, 24) is the finder's dark corner module, and the pixel just left
  // of it is still border.
  for (uint32_t i = 0; i < 24 * abc->side; ++i) ASSERT_EQ(abc->pixels[i], 255) << i;
  for (uint32_t y = 24; y < 30; ++y)
    for (uint32_t x = 24; x < 30; ++x) EXPECT_EQ(abc->pixels[y * 174 + x], 0);
  EXPECT_EQ(abc->pixels[24 * 174 + 23], 255);
}

TEST(QrImage, ZbarReadsTheLinkBack) {
  if (!have_program("zbarimg")) GTEST_SKIP() << "zbarimg missing";
  testsupport::TempDir tmp;
  const std::vector<std::string> texts = {
      "http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/0",
      "http://10.0.0.5:65535/ffffffffffffffffffffffffffffffff/",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto img = share::make_qr_image(text);
    ASSERT_TRUE(img.has_value());
    fs::path pgm = tmp.path() / "qr.pgm";
    {
      std::ofstream f(pgm, std::ios::binary);
      // A binary greyscale PGM holds width, height and maximum 255, then one byte per pixel in row
      // order, which is the layout of pixels.
      f << "P5\n" << img->side << " " << img->side << "\n255\n";
      f.write(reinterpret_cast<const char*>(img->pixels.data()),
              static_cast<std::streamsize>(img->pixels.size()));
    }
    std::string out;
    // With --raw, zbarimg prints only the decoded text and a newline.
    ASSERT_EQ(run_in(tmp.path(), {"zbarimg", "--nodbus", "--raw", "-q", pgm.string()}, 15s, &out),
              0);
    EXPECT_EQ(out, text + "\n");
  }
}

}  // namespace
}  // namespace sharetest
