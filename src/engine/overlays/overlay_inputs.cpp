/*
 * Gathers what overlay drawing needs: a font chosen from the system candidates to cover the option
 * texts, and the stamp decoded to RGBA when the stamp is on. wants_overlays reports whether any of
 * the four overlays is enabled.
 */
#include "engine/overlays/overlay_inputs.h"

#include <utility>

#include "engine/overlays/overlay_texts.h"
#include "platform/file_ops.h"
#include "platform/image_codec.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

constexpr const char* kImageUnsupportedText = "圖片格式不支援（請用 PNG 或 JPG）";

}  // namespace

bool wants_overlays(const config::OutputOptions& options) {
  return options.wm_on || options.num_on || options.stamp_on || options.hf_on;
}

util::Result<RgbaImage> load_image_rgba(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return util::make_error("讀不到圖片：" + bytes.error().text);
  // The format is detected before decoding, so unknown bytes fail without a decode; a failed
  // decode gives the same message plus the decoder's detail.
  if (platform::detect_image_format(bytes.value()) == platform::ImageFormat::kUnknown)
    return util::make_error(kImageUnsupportedText);
  auto decoded = platform::decode_image(bytes.value());
  if (!decoded) return util::make_error(kImageUnsupportedText, decoded.error().detail);
  RgbaImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.pixels = std::move(decoded->pixels);
  return image;
}

util::Result<OverlayInputs> load_overlay_inputs(const config::OutputOptions& o) {
  // The font is loaded first, so its error is the one reported when both the font and the stamp
  // fail.
  auto font = load_overlay_font(overlay_font_candidates(), sample_texts(o));
  if (!font) return font.error();
  // stamp stays nullopt unless stamp_on is set.
  OverlayInputs in{std::move(font.value()), std::nullopt};
  if (o.stamp_on) {
    auto image = load_image_rgba(o.stamp);
    if (!image) return image.error();
    in.stamp = std::move(image.value());
  }
  return in;
}

}  // namespace engine
