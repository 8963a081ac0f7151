// The QR code of a share link as a grey picture.
//
// Level M, the smallest version from 1 to 40; libqrencode chooses the
// segment modes and the mask. Every module is 6 x 6 pixels and a white
// margin of 4 modules (24 pixels) surrounds the code. Pure computation,
// callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace share {

inline constexpr const char* kQrFailedText = "QR 碼產生失敗";
inline constexpr uint32_t kQrModulePixels = 6;
inline constexpr uint32_t kQrMarginPixels = 24;

struct QrImage {
  std::vector<uint8_t> pixels;  // side x side, rows from the top; 255 white, 0 dark
  uint32_t side = 0;
};

// None when even version 40 cannot hold the text.
std::optional<QrImage> make_qr_image(std::string_view text);

}  // namespace share
