/*
 * Encodes text as a QR code with libqrencode and paints it into a square grey bitmap, each dark
 * module a block of black pixels inside a white margin.
 */
#include "share/qr_image.h"

#include <qrencode.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

namespace share {
namespace {

// Lets unique_ptr free the libqrencode result on every return path.
struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

}  // namespace

std::optional<QrImage> make_qr_image(std::string_view text) {
  const std::string bytes(text);
  // The string form segments the text into numeric, alphanumeric and byte
  // parts; it stops at a NUL, so such a text goes whole in byte mode.
  QrCodePtr code(bytes.find('\0') == std::string::npos
                     ? QRcode_encodeString(bytes.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                     : QRcode_encodeData(static_cast<int>(bytes.size()),
                                         reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                                         QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;

  const auto width = static_cast<uint32_t>(code->width);
  QrImage image;
  // Version 1 is 21 modules wide: 6 × 21 + 2 × 24 = 174 pixels per side.
  image.side = kQrModulePixels * width + 2 * kQrMarginPixels;
  image.pixels.assign(static_cast<size_t>(image.side) * image.side, 255);
  for (uint32_t y = 0; y < width; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Bit 0 of each libqrencode module byte is set for a dark module; the other bits are
      // ignored.
      if (!(code->data[y * width + x] & 1)) continue;
      for (uint32_t dy = 0; dy < kQrModulePixels; ++dy) {
        size_t row = kQrMarginPixels + kQrModulePixels * y + dy;
        size_t col = kQrMarginPixels + kQrModulePixels * x;
        std::fill_n(image.pixels.begin() + row * image.side + col, kQrModulePixels, 0);
      }
    }
  }
  return image;
}

}  // namespace share
