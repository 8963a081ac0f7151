/*
 * Turns an RGBA picture into an image file for screenshot mode. shot_format_for picks the encoder
 * from the path's lowercased extension. write_screenshot_file then checks that the picture has
 * pixels for its stated size, encodes the whole image into memory, and hands the bytes to
 * replace_file_whole. Each failing step logs its reason and returns false, so nothing is written
 * after a failure.
 */
#include "gui/screenshot.h"

#include <stb_image_write.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/file_ops.h"
#include "platform/image_codec.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/result.h"
#include "util/utf8.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// stb write callback: appends each chunk to the std::string passed as context and ignores chunks
// of size 0 or less.
void append_to_string(void* context, void* data, int size) {
  if (size > 0)
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// The whole BMP is built in memory first, so a failed encode writes nothing to disk. Four channels
// match the RGBA pixels.
util::Result<std::string> encode_bmp(const platform::RgbaImage& pic) {
  std::string out;
  if (!stbi_write_bmp_to_func(append_to_string, &out, int(pic.width), int(pic.height), 4,
                              pic.pixels.data())) {
    return util::make_error("無法寫出圖片");
  }
  return out;
}

}  // namespace

ShotFormat shot_format_for(const std::string& path) {
  // Letter case is ignored by lowercasing the extension: "Shot.PNG" gives ".png" and so kPng. A
  // path with no extension gives "" and so kNone.
  std::string ext = util::ascii_lower(fs::path(path).extension().string());
  if (ext == ".png") return ShotFormat::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return ShotFormat::kJpeg;
  if (ext == ".bmp") return ShotFormat::kBmp;
  return ShotFormat::kNone;
}

bool write_screenshot_file(const std::string& path, const platform::RgbaImage& pic) {
  ShotFormat format = shot_format_for(path);
  if (format == ShotFormat::kNone) {
    util::append_log("截圖沒有寫出：不認得的圖片格式 " + path);
    return false;
  }
  // Rejects an empty picture, or a pixel buffer shorter than width × height × 4 bytes; a 10 × 10
  // picture needs at least 400.
  if (pic.width == 0 || pic.height == 0 || pic.pixels.size() < size_t(pic.width) * pic.height * 4) {
    util::append_log("截圖沒有寫出：沒有畫面");
    return false;
  }
  util::Result<std::string> bytes = format == ShotFormat::kPng    ? platform::encode_png(pic)
                                    : format == ShotFormat::kJpeg ? platform::encode_jpeg(pic, 75)
                                                                  : encode_bmp(pic);
  if (!bytes) {
    util::append_log("截圖沒有寫出：" + path + " " + bytes.error().text);
    return false;
  }
  // Through a temporary file and a rename: an existing picture is replaced
  // whole or left as it was.
  util::Status written = platform::replace_file_whole(path, *bytes, 0644);
  if (!written) {
    util::append_log("截圖沒有寫出：" + path + " " + written.error().text + " " +
                     written.error().detail);
    return false;
  }
  return true;
}

}  // namespace app
