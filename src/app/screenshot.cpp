/*
 * Writes an RGBA picture to disk as PNG, JPEG or BMP, chosen by the path's extension.
 * write_screenshot_file checks the format and the pixel buffer's size, then opens a temporary file
 * named with the process id. It hands that file either to libpng through write_png or to stb's
 * callback writers through stb_to_file. Stream errors and the result of closing the file are
 * checked before the temporary is renamed onto the path. On any failure the temporary is removed
 * and the reason is logged.
 */
#include "app/screenshot.h"

#include <png.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "util/log.h"
#include "util/os_error.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Only the ASCII letters A to Z are lowered and other bytes are left alone, so ".PNG" becomes
// ".png".
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

bool write_png(FILE* f, const RgbaPicture& pic) {
  // The null error arguments keep libpng's default error handling, which jumps back to the setjmp
  // below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by longjmp; nothing with a destructor lives
  // between here and the end of the function.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(pic.width), png_uint_32(pic.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < pic.height; ++y) {
    // Each row starts width*4 bytes after the one before it, computed in size_t so it cannot
    // overflow int. For example, with a width of 1920, row 2 starts at byte 15360.
    png_write_row(png, pic.pixels.data() + size_t(y) * size_t(pic.width) * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void stb_to_file(void* context, void* data, int size) {
  auto* f = static_cast<FILE*>(context);
  // Write errors are not returned to stb here; they leave the stream's error flag set, and the
  // ferror check after encoding reads it.
  if (size > 0) std::fwrite(data, 1, size_t(size), f);
}

}  // namespace

ShotFormat shot_format_for(const std::string& path) {
  std::string ext = lower_ascii(fs::path(path).extension().string());
  if (ext == ".png") return ShotFormat::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return ShotFormat::kJpeg;
  if (ext == ".bmp") return ShotFormat::kBmp;
  return ShotFormat::kNone;
}

bool write_screenshot_file(const std::string& path, const RgbaPicture& pic) {
  ShotFormat format = shot_format_for(path);
  if (format == ShotFormat::kNone) {
    util::append_log("截圖沒有寫出：不認得的圖片格式 " + path);
    return false;
  }
  if (pic.width <= 0 || pic.height <= 0 ||
      pic.pixels.size() < size_t(pic.width) * size_t(pic.height) * 4) {
    util::append_log("截圖沒有寫出：沒有畫面");
    return false;
  }
  // The process id keeps two processes that write the same path from sharing a temporary file.
  std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  // The "e" mode flag is glibc's close-on-exec, so child processes do not inherit the descriptor.
  std::unique_ptr<FILE, FileCloser> f(std::fopen(tmp.c_str(), "wbe"));
  if (!f) {
    util::append_log("截圖沒有寫出：" + path + " " + util::os_error_text(errno));
    return false;
  }
  char buffer[8192];
  // setvbuf must come before any I/O on the stream. The stack buffer stays valid because the
  // stream is closed before the function returns.
  std::setvbuf(f.get(), buffer, _IOFBF, sizeof buffer);
  bool ok = false;
  switch (format) {
    case ShotFormat::kPng:
      ok = write_png(f.get(), pic);
      break;
    case ShotFormat::kJpeg:
      ok = stbi_write_jpg_to_func(stb_to_file, f.get(), pic.width, pic.height, 4,
                                  pic.pixels.data(), 75) != 0;
      break;
    case ShotFormat::kBmp:
      ok = stbi_write_bmp_to_func(stb_to_file, f.get(), pic.width, pic.height, 4,
                                  pic.pixels.data()) != 0;
      break;
    case ShotFormat::kNone:
      break;
  }
  int err = 0;
  if (std::ferror(f.get())) ok = false;
  // release() keeps the unique_ptr from closing the file a second time. Because fclose flushes, a
  // full disk may only show up here.
  if (std::fclose(f.release()) != 0) {
    err = errno;
    ok = false;
  }
  // The rename happens only after a clean close, so the target is replaced by a complete file or
  // not at all.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    // err stays 0 when an encoder failed without an OS error, and then no system text is added.
    util::append_log("截圖沒有寫出：" + path + (err ? " " + util::os_error_text(err) : ""));
  }
  return ok;
}

}  // namespace app
