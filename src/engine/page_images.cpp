/*
 * Opens the PDF, then takes one page at a time through sizing, rendering, channel reordering,
 * encoding and saving before moving to the next. Only one page's pixels and encoded bytes are held
 * at once. write_temp gives each picture a fresh temporary file in the target folder, and
 * config::place_unique_output then moves it to its final name. Any error returns at once with no
 * list of paths.
 */
#include "engine/page_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "config/free_names.h"
#include "pdfium/pdfium_api.h"
#include "platform/image_codec.h"
#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/text_fill.h"
#include "util/unique_fd.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using util::make_error;

// Shared by every call and thread: fetch_add gives each temporary name a distinct number within
// the process, and the process id separates processes.
std::atomic<uint32_t> g_temp_counter{0};

std::string page_stem(const std::string& stem, uint32_t page_number) {
  char num[16];
  // Page 7 of stem "report" gives "report_007"; past 999 the number simply grows, as in
  // "report_1234".
  std::snprintf(num, sizeof num, "_%03u", page_number);
  return stem + num;
}

// Writes the picture under a fresh temporary name in folder (never an
// existing file, never through a link) and returns that name.
util::Result<fs::path> write_temp(const fs::path& folder, const std::string& bytes) {
  util::UniqueFd fd;
  fs::path temp;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = folder / (".quorvel-" + std::to_string(getpid()) + "-" +
                     std::to_string(g_temp_counter.fetch_add(1)) + ".part");
    fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Only a name that already exists leads to another try (up to 100); any other open error ends
    // the loop with errno intact for the message.
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return util::os_error(errno, "無法存檔：", folder);
  int e = util::write_all(fd.get(), bytes) ? 0 : errno;
  // The close result counts only when the write succeeded, so an error reported at close still
  // discards the file, while a write error keeps its own errno.
  if (const int closed = fd.close(); e == 0) e = closed;
  if (e != 0) {
    unlink(temp.c_str());
    return util::os_error(e, "圖片存檔失敗：", folder);
  }
  return temp;
}

}  // namespace

PixelSize export_pixel_size(PageSize page, uint32_t dpi) {
  return pixel_size_at(page, dpi, {kMaxImageSide, 0, PixelRounding::kDown});
}

util::Result<std::vector<fs::path>> export_page_images(const fs::path& pdf, const fs::path& folder,
                                                       const std::string& stem, uint8_t format,
                                                       uint32_t dpi) {
  // The pictures bear the document's name: so does the log.
  const pdfium::DocumentLogName named(stem);
  auto doc = open_pdf_file(pdf);
  if (!doc) return doc.error();
  const uint32_t count = page_count(*doc);
  const bool png = format == 0;
  const char* ext = png ? "png" : "jpg";
  std::vector<fs::path> written;
  for (uint32_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    const PixelSize px = export_pixel_size(page_size(*doc, index), dpi);
    auto bitmap = render_page_bitmap(*doc, index, px.width, px.height);
    if (!bitmap) return bitmap.error();
    // The product is taken in size_t: at the 12000-pixel cap, 12000 × 12000 × 4 is 576,000,000
    // bytes.
    const size_t pixels = static_cast<size_t>(px.width) * static_cast<size_t>(px.height);
    if (bitmap->pixels.size() < pixels * 4) return make_error("圖片建立失敗");

    platform::RgbaImage image;
    image.width = static_cast<uint32_t>(px.width);
    image.height = static_cast<uint32_t>(px.height);
    image.pixels = std::move(bitmap->pixels);
    // Trims any bytes past width × height × 4, so the encoder sees exactly that many.
    image.pixels.resize(pixels * 4);
    // Exchanges the first and third byte of every 4-byte pixel.
    for (size_t p = 0; p < image.pixels.size(); p += 4)
      std::swap(image.pixels[p], image.pixels[p + 2]);
    auto encoded =
        png ? platform::encode_png(image, false) : platform::encode_jpeg(image, kJpegQuality);
    if (!encoded) {
      std::string why = encoded.error().text;
      if (!encoded.error().detail.empty()) why += " (" + encoded.error().detail + ")";
      return make_error(util::fill("圖片存檔失敗：{}", why));
    }
    // Frees the pixel buffer before the file is written.
    image = {};

    auto temp = write_temp(folder, *encoded);
    if (!temp) return temp.error();
    const std::string name = count == 1 ? stem : page_stem(stem, i + 1);
    auto placed = config::place_unique_output(*temp, folder, name, ext);
    if (!placed) {
      // The temporary file is removed so a failed placement leaves nothing behind.
      unlink(temp->c_str());
      return util::prefixed_error(placed.error(), "無法存檔：");
    }
    written.push_back(*placed);
  }
  return written;
}

}  // namespace engine
