/*
 * Decodes PNG and JPEG bytes in memory into 8-bit RGBA rows, and encodes RGBA rows back into PNG
 * or JPEG. decode_image picks a decoder from the leading signature bytes, and each decoder checks
 * the dimensions against kMaxPixels before allocating. libpng and libjpeg report errors by longjmp
 * to a setjmp point in each function, so objects with destructors are either created before that
 * point or held by raw pointers that both the error path and the normal path delete.
 */
#include "platform/image_codec.h"

#include <png.h>
#include <stdio.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// The decoders share the first text and the encoders the second.
constexpr const char* kDecodeFailed = "無法讀取圖片";
constexpr const char* kEncodeFailed = "無法寫入圖片";

// ---- PNG -------------------------------------------------------------------

struct PngReader {
  // A read cursor for libpng: the string must outlive the decode, and at only grows.
  const std::string* bytes;
  size_t at = 0;
};

void png_read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Reading past the end raises png_error, which longjmps back to the setjmp branch in decode_png.
  if (r->at + n > r->bytes->size()) png_error(png, "truncated");
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
}

void png_write_to_string(png_structp png, png_bytep data, png_size_t n) {
  // libpng hands back the std::string given to png_set_write_fn, and each chunk is appended to it.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_nothing(png_structp) {}

util::Result<RgbaImage> decode_png(const std::string& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return util::make_error(kDecodeFailed);
  png_infop info = png_create_info_struct(png);
  RgbaImage img;
  std::vector<png_bytep> rows;
  PngReader reader{&bytes};
  // libpng reports errors by longjmp: nothing with a destructor may be
  // created between setjmp and the calls that can fail.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return util::make_error(kDecodeFailed, "png decode");
  }
  png_set_read_fn(png, &reader, png_read_from_memory);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // This is checked before any allocation: 20000 by 20000 is 400 million pixels, over kMaxPixels,
  // so png_error jumps to the error return.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxPixels) png_error(png, "size");
  // Together these turn every colour type into 8-bit RGBA: palettes and tRNS are expanded, 16-bit
  // samples are cut to 8, gray is copied into red, green and blue, and an opaque alpha is added
  // where none is stored.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // This lets png_read_image deliver final rows for interlaced files.
  png_set_interlace_handling(png);
  // Applies the transformations to info; it must come before any rows are read.
  png_read_update_info(png, info);
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 4);
  rows.resize(h);
  // Each row points into img.pixels at a stride of w*4: with w = 3, row 2 starts at byte 24.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.pixels.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
  // mgr is the first member, so the jpeg_error_mgr pointer that libjpeg keeps in cinfo.err
  // converts back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr cinfo) {
  // Replaces libjpeg's default error exit, which ends the process, with a jump to the caller's
  // setjmp.
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

util::Result<RgbaImage> decode_jpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  // These are held by pointer so that a longjmp never skips a destructor; the error branch and the
  // normal end both delete them.
  RgbaImage* img = new RgbaImage;
  std::vector<uint8_t>* line = new std::vector<uint8_t>;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete img;
    delete line;
    return util::make_error(kDecodeFailed, "jpeg decode");
  }
  jpeg_create_decompress(&cinfo);
  // Decoding reads straight from bytes, which must stay alive until it finishes.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // CMYK and YCCK sources come out as four CMYK components; every other source is asked for as
  // RGB.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    cinfo.out_color_space = JCS_CMYK;
  else
    cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  // The output size is known only after jpeg_start_decompress; an empty or oversize image jumps to
  // the error branch.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxPixels) std::longjmp(err.jump, 1);
  const int comps = cinfo.output_components;
  img->width = w;
  img->height = h;
  img->pixels.resize(static_cast<size_t>(w) * h * 4);
  line->resize(static_cast<size_t>(w) * comps);
  while (cinfo.output_scanline < h) {
    JSAMPROW row = line->data();
    // y is saved before the read, because the read advances output_scanline.
    const uint32_t y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    uint8_t* out = img->pixels.data() + static_cast<size_t>(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = line->data() + static_cast<size_t>(x) * comps;
      if (comps == 4) {
        // Adobe writes inverted CMYK; libjpeg hands it over as stored.
        const int k = p[3];
        // Inverted samples mean 255 is no ink, so multiplying by K gives RGB: C = 200 and K = 128
        // give 200*128/255 = 100.
        out[4 * x] = static_cast<uint8_t>(p[0] * k / 255);
        out[4 * x + 1] = static_cast<uint8_t>(p[1] * k / 255);
        out[4 * x + 2] = static_cast<uint8_t>(p[2] * k / 255);
      } else if (comps == 3) {
        out[4 * x] = p[0];
        out[4 * x + 1] = p[1];
        out[4 * x + 2] = p[2];
      } else {
        // A single component is gray and goes into all three channels.
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = p[0];
      }
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  RgbaImage result = std::move(*img);
  delete img;
  delete line;
  return result;
}

}  // namespace

ImageFormat detect_image_format(const std::string& b) {
  // PNG is matched by its eight-byte signature, and JPEG by the start-of-image marker FF D8
  // followed by another FF.
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::kPng;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF)
    return ImageFormat::kJpeg;
  return ImageFormat::kUnknown;
}

util::Result<RgbaImage> decode_image(const std::string& bytes) {
  switch (detect_image_format(bytes)) {
    case ImageFormat::kPng: return decode_png(bytes);
    case ImageFormat::kJpeg: return decode_jpeg(bytes);
    case ImageFormat::kUnknown: break;
  }
  return util::make_error(kDecodeFailed, "unknown image format");
}

util::Result<std::string> encode_png(const RgbaImage& image, bool keep_alpha) {
  // A 2 by 3 image needs exactly 24 bytes; any other size, or a zero side, is refused before
  // libpng is set up.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return util::make_error(kEncodeFailed, "bad image size");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return util::make_error(kEncodeFailed);
  png_infop info = png_create_info_struct(png);
  // Held on the heap for the same longjmp reason as in decode_jpeg.
  std::string* out = new std::string;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    delete out;
    return util::make_error(kEncodeFailed, "png encode");
  }
  png_set_write_fn(png, out, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8,
               keep_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One filter and zlib's fastest level: libpng's default tries every row
  // filter at level 6, which made encoding several times the cost of drawing
  // the page. "Up" keeps rendered pages (mostly blank runs, text, some
  // photographs) within a few per cent of the default's size.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // libpng drops the fourth byte of each pixel itself.
  if (!keep_alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Input rows are always width*4 bytes, whether or not alpha is kept.
  for (uint32_t y = 0; y < image.height; ++y)
    png_write_row(
        png, const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::string result = std::move(*out);
  delete out;
  return result;
}

util::Result<std::string> encode_jpeg(const RgbaImage& image, int quality, JpegColour colour) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return util::make_error(kEncodeFailed, "bad image size");
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Sized before setjmp: width bytes for kGray, width*3 for kRgb.
  std::vector<uint8_t>* line = new std::vector<uint8_t>(static_cast<size_t>(image.width) *
                                                        (colour == JpegColour::kGray ? 1 : 3));
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    delete line;
    return util::make_error(kEncodeFailed, "jpeg encode");
  }
  // The line's size carries the component count past the jump point.
  const int comps = static_cast<int>(line->size() / image.width);
  jpeg_create_compress(&cinfo);
  // libjpeg allocates and grows buffer with malloc and sets size; the error branch and the normal
  // end both free it.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = comps;
  cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality is clamped, so 0 becomes 1 and 150 becomes 100.
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < image.height) {
    const uint8_t* src =
        image.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * image.width * 4;
    // Copies the first comps bytes of each RGBA pixel: red alone for gray, or red, green and blue
    // for RGB. Alpha is never copied.
    for (uint32_t x = 0; x < image.width; ++x)
      std::memcpy(line->data() + static_cast<size_t>(comps) * x, src + 4 * x, comps);
    JSAMPROW row = line->data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied out while buffer still holds the finished stream, before it is freed.
  std::string result(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  delete line;
  return result;
}

}  // namespace platform
