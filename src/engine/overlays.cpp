#include "engine/overlays.h"

#include "platform/file_ops.h"
#include "platform/image_codec.h"

namespace engine {

bool wants_overlays(const config::OutputOptions& options) {
  return options.wm_on || options.num_on || options.stamp_on || options.hf_on;
}

util::Status draw_text_overlays(PdfDoc&, const config::OutputOptions& options) {
  if (!wants_overlays(options)) return util::Ok{};
  return util::make_error(kOverlaysMissingText);
}

util::Result<RgbaImage> load_image_rgba(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return util::make_error("讀不到圖片：" + bytes.error().text);
  auto decoded = platform::decode_image(bytes.value());
  if (!decoded) return util::make_error("圖片格式不支援（請用 PNG 或 JPG）", decoded.error().detail);
  RgbaImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.pixels = std::move(decoded->pixels);
  return image;
}

}  // namespace engine
