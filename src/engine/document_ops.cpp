/*
 * Implements the document operations over the PDFium binding. Each public function fetches the
 * binding, returns its error or fallback when that failed, and otherwise makes its library calls
 * under one EngineLock. File bytes are read and written with plain POSIX calls outside the lock:
 * open_pdf_file hands the buffer it read to load_pdf_from_bytes, and save_pdf_file writes what
 * save_pdf_to_bytes produced. Pages are loaded through ScopedPage and closed within the same
 * locked stretch. Pixel sizes come from pixel_size_at, which render_size_for ties to the same caps
 * render_page_bitmap enforces.
 */
#include "engine/document_ops.h"

#include "engine/pipeline_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>

#include "pdfium/pdfium_api.h"
#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace engine {
namespace fs = std::filesystem;
using pdfium::EngineLock;
using pdfium::PdfiumApi;

namespace {

// Returns the Result of load_pdfium_api by reference; each operation tests it first and, when it
// holds an error, returns that error or its own fallback without taking the lock.
const util::Result<const pdfium::PdfiumBinding*>& binding() { return pdfium::load_pdfium_api(); }

// Views the byte vector as characters without copying and passes it to write_new_or_truncate with
// mode 0644; a nonzero errno becomes an error that names the parent directory, not the file.
util::Status write_whole_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (int err = util::write_new_or_truncate(path, data, 0644); err != 0)
    return util::os_error(err, "寫不出檔案：", path.parent_path());
  return util::Ok{};
}

// Reads straight into the buffer PDFium will read from; 0 or an errno value.
int read_whole_file(const fs::path& path, std::vector<uint8_t>& out) {
  // O_CLOEXEC keeps the descriptor out of child processes, and UniqueFd closes it on every return
  // path.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st {};
  // A directory can be opened read-only, so it is refused here with EISDIR; if fstat itself fails,
  // st stays zeroed and reading goes ahead without a reserve.
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  try {
    // Reserving the reported size avoids repeated growth, but the loop still reads to end of file,
    // so the bytes read are what the file holds; a failed allocation in reserve or insert becomes
    // ENOMEM.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      // A read interrupted by a signal is retried; any other failure returns its errno.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace

PixelSize pixel_size_at(PageSize page, double dpi, const PixelSizeRule& rule) {
  const double width = page.width, height = page.height;
  // Multiplying by dpi first also catches a NaN or infinite dpi; the !(x > 0) form rejects NaN
  // sides, which compare false.
  if (!std::isfinite(width * dpi) || !std::isfinite(height * dpi) || !(width > 0) || !(height > 0))
    return {1, 1};
  const double longer = std::max(width, height);
  // The side cap scales both sides by max_side / longer, so the longer side lands exactly on
  // max_side and proportions stay; otherwise points convert at dpi / 72.
  const bool side_capped = rule.max_side / longer < dpi / 72.0;
  auto at_dpi = [&](double points) {
    return side_capped ? points * (rule.max_side / longer) : points * dpi / 72.0;
  };
  double w = at_dpi(width), h = at_dpi(height);
  const auto max_pixels = static_cast<double>(rule.max_pixels);
  // Scaling both sides by the square root of the ratio brings the area to max_pixels with
  // proportions kept: 20000 × 20000 against 144,000,000 gives shrink 0.6, so 12000 × 12000.
  if (rule.max_pixels > 0 && w * h > max_pixels) {
    const double shrink = std::sqrt(max_pixels / (w * h));
    w *= shrink;
    h *= shrink;
  }
  auto side = [&](double v) {
    v = rule.rounding == PixelRounding::kNearest ? std::round(v) : std::trunc(v);
    // Clamping after rounding leaves each side between 1 and max_side before the cast to int32_t.
    return static_cast<int32_t>(std::clamp(v, 1.0, rule.max_side));
  };
  PixelSize out{side(w), side(h)};
  // Rounding up both sides can step just past the pixel cap.
  while (rule.max_pixels > 0 && static_cast<int64_t>(out.width) * out.height > rule.max_pixels) {
    // The longer side loses one pixel per pass, which changes the proportions least, until the
    // product is back within max_pixels.
    if (out.width >= out.height)
      --out.width;
    else
      --out.height;
  }
  return out;
}

// Uses the same caps that render_page_bitmap checks, so a size from here is never refused there as
// too large.
PixelSize render_size_for(PageSize page, double dpi) {
  return pixel_size_at(page, dpi, {kMaxRenderSide, kMaxRenderPixels, PixelRounding::kNearest});
}

util::Result<PdfDoc> open_pdf_file(const fs::path& path) {
  std::vector<uint8_t> bytes;
  // The file is read before any lock is taken; on success the buffer is moved into
  // load_pdf_from_bytes together with the path as a string.
  if (int err = read_whole_file(path, bytes))
    return util::make_error("讀不到檔案：" + util::os_error_text(err));
  return pdfium::load_pdf_from_bytes(std::move(bytes), path.string());
}

util::Result<PdfDoc> new_pdf_doc() {
  const auto& b = binding();
  if (!b) return b.error();
  EngineLock lock(**b);
  pdfium::FPDF_DOCUMENT handle = lock.api().FPDF_CreateNewDocument();
  // A null handle from document creation is reported as out of memory.
  if (!handle) return util::make_error("記憶體不足");
  return PdfDoc(handle, {});
}

util::Result<PdfDoc> import_pages_n_up(const PdfDoc& doc, float sheet_width, float sheet_height,
                                       size_t across, size_t down) {
  const auto& b = binding();
  if (!b) return b.error();
  pdfium::FPDF_DOCUMENT handle = nullptr;
  {
    EngineLock lock(**b);
    // A source without a handle makes no call, and handle stays null so the failure message is
    // returned; the lock ends at the closing brace, before the PdfDoc is built.
    if (doc.handle())
      handle =
          lock.api().FPDF_ImportNPagesToOne(doc.handle(), sheet_width, sheet_height, across, down);
  }
  if (!handle) return util::make_error("併頁失敗");
  return PdfDoc(handle, {});
}

util::Status save_pdf_file(const PdfDoc& doc, const fs::path& path) {
  // Serialising comes first, so a save failure returns before the file is touched.
  util::Result<std::vector<uint8_t>> bytes = pdfium::save_pdf_to_bytes(doc);
  if (!bytes) return bytes.error();
  return write_whole_file(path, *bytes);
}

uint32_t page_count(const PdfDoc& doc) {
  const auto& b = binding();
  if (!b || !doc.handle()) return 0;
  EngineLock lock(**b);
  int n = lock.api().FPDF_GetPageCount(doc.handle());
  // A negative count from PDFium is reported as 0 pages.
  return n < 0 ? 0u : static_cast<uint32_t>(n);
}

bool is_encrypted(const PdfDoc& doc) {
  const auto& b = binding();
  if (!b || !doc.handle()) return false;
  EngineLock lock(**b);
  // PDFium gives a negative revision when the document has no security handler, so 0 or more means
  // one is present.
  return lock.api().FPDF_GetSecurityHandlerRevision(doc.handle()) >= 0;
}

PageSize page_size(const PdfDoc& doc, int page_index) {
  const auto& b = binding();
  if (!b) return kFallbackPageSize;
  EngineLock lock(**b);
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return kFallbackPageSize;
  // PDFium's page width and height already follow /Rotate.
  return {lock.api().FPDF_GetPageWidthF(page.get()), lock.api().FPDF_GetPageHeightF(page.get())};
}

std::string page_text(const PdfDoc& doc, int page_index) {
  const auto& b = binding();
  if (!b) return {};
  EngineLock lock(**b);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return {};
  pdfium::ScopedTextPage text = pdfium::load_text_page(lock, page.get());
  if (!text) return {};
  // The count is clamped at 0 and the buffer gets one extra zero unit for GetText's terminator;
  // cutting at the first zero keeps that terminator out of the UTF-8 result.
  int count = std::max(api.FPDFText_CountChars(text.get()), 0);
  std::vector<unsigned short> units(static_cast<size_t>(count) + 1, 0);
  api.FPDFText_GetText(text.get(), 0, count, units.data());
  size_t len = std::find(units.begin(), units.end(), 0) - units.begin();
  return pdfium::utf16_to_utf8(units.data(), len);
}

std::string doc_title(const PdfDoc& doc) {
  const auto& b = binding();
  if (!b || !doc.handle()) return {};
  std::vector<unsigned short> units(512, 0);  // 1,024 bytes
  {
    EngineLock lock(**b);
    // 1,022: a terminating zero unit always remains. A title that does not
    // fit leaves the buffer untouched, so it reads as empty.
    lock.api().FPDF_GetMetaText(doc.handle(), "Title", units.data(), 1022);
  }
  size_t len = std::find(units.begin(), units.end(), 0) - units.begin();
  return pdfium::utf16_to_utf8(units.data(), len);
}

util::Result<PageBitmap> render_page_bitmap(const PdfDoc& doc, int page_index, int32_t width,
                                            int32_t height) {
  const auto& b = binding();
  if (!b) return b.error();
  // Sizes are checked before anything is allocated; the product is taken in int64_t, so two
  // int32_t sides cannot overflow it.
  if (width < 1 || height < 1 || static_cast<int64_t>(width) * height > kMaxRenderPixels)
    return util::make_error("記憶體不足");
  PageBitmap out;
  out.width = width;
  out.height = height;
  try {
    // PDFium draws straight into this vector, so out.pixels holds the finished image without a
    // copy; an allocation failure is caught before the lock is taken.
    out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
  } catch (const std::bad_alloc&) {
    return util::make_error("記憶體不足");
  }
  EngineLock lock(**b);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return util::make_error(damaged_page_text(page_index));
  pdfium::ScopedBitmap bitmap =
      pdfium::create_bitmap(lock, width, height, pdfium::kBitmapBgrx, out.pixels.data(), width * 4);
  if (!bitmap) return util::make_error("記憶體不足");
  // Filling with white first gives the page its background before the page and its form fields are
  // drawn over it.
  api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFFul);
  api.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, pdfium::kFpdfAnnot);
  pdfium::draw_form_fields(lock, doc, page.get(), bitmap.get(), 0, 0, width, height, 0,
                           pdfium::kFpdfAnnot);
  // Closing the bitmap and then the page here, still under the lock, leaves nothing from PDFium
  // referring to out.pixels when it is returned.
  bitmap.reset();
  page.reset();
  return out;
}

util::Status add_blank_page(PdfDoc& doc, float width, float height) {
  const auto& b = binding();
  if (!b) return b.error();
  if (!doc.handle()) return util::make_error("無法新增頁面");
  EngineLock lock(**b);
  const PdfiumApi& api = lock.api();
  // The new page's index is the current count, so it goes after the last page; a negative count is
  // taken as 0.
  int count = std::max(api.FPDF_GetPageCount(doc.handle()), 0);
  pdfium::ScopedPage page(api.FPDFPage_New(doc.handle(), count, width, height),
                          pdfium::PageCloser{&api});
  if (!page) return util::make_error("無法新增頁面");
  api.FPDFPage_GenerateContent(page.get());
  return util::Ok{};
}

util::Status place_image_on_page(PdfDoc& doc, int page_index, const RgbaImage& image,
                                 const PlaceRect& rect) {
  const auto& b = binding();
  if (!b) return b.error();
  // The side limits keep this at most 32000 × 32000 × 4 bytes; pixels must hold at least that
  // many, and any extra bytes are ignored.
  const size_t pixel_bytes = static_cast<size_t>(image.width) * image.height * 4;
  const bool usable = image.width >= 1 && image.height >= 1 &&
                      image.width <= static_cast<uint32_t>(kMaxRenderSide) &&
                      image.height <= static_cast<uint32_t>(kMaxRenderSide) &&
                      image.pixels.size() >= pixel_bytes;
  std::vector<uint8_t> bgra;
  if (usable) {
    bgra.assign(image.pixels.begin(), image.pixels.begin() + static_cast<ptrdiff_t>(pixel_bytes));
    // Swapping bytes 0 and 2 of each pixel turns the codec's RGBA into BGRA; the copy and swap
    // happen before the lock is taken.
    for (size_t i = 0; i < pixel_bytes; i += 4) std::swap(bgra[i], bgra[i + 2]);
  }

  EngineLock lock(**b);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return util::make_error(damaged_page_text(page_index));

  float left = 0, bottom = 0, right = 0, top = 0;
  // The box origin comes from the crop box, else the media box; without either, the box is origin
  // 0 with the displayed size, whose sides are swapped back for rotation 1 or 3 to give the
  // unrotated box.
  if (!api.FPDFPage_GetCropBox(page.get(), &left, &bottom, &right, &top) &&
      !api.FPDFPage_GetMediaBox(page.get(), &left, &bottom, &right, &top)) {
    left = 0;
    bottom = 0;
    right = api.FPDF_GetPageWidthF(page.get());
    top = api.FPDF_GetPageHeightF(page.get());
    if (api.FPDFPage_GetRotation(page.get()) % 2 != 0) std::swap(right, top);
  }
  const double x = rect.x, y = rect.y, w = rect.w, h = rect.h;
  double m[6];
  // The matrix maps the image's unit square onto rect on the displayed page. Example, rotation 1,
  // box right 600 and bottom 0, rect x 10, y 20, w 100, h 50: the corner lands at (580, 10), the
  // image's width runs up the unrotated page and its height leftward.
  switch (api.FPDFPage_GetRotation(page.get())) {
    case 1: m[0] = 0, m[1] = w, m[2] = -h, m[3] = 0, m[4] = right - y, m[5] = bottom + x; break;
    case 2: m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = right - x, m[5] = top - y; break;
    case 3: m[0] = 0, m[1] = -w, m[2] = h, m[3] = 0, m[4] = left + y, m[5] = top - x; break;
    default: m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = left + x, m[5] = bottom + y; break;
  }

  // An unusable image still loads the page first, so a damaged page reports its own message;
  // placed becomes true only when the bitmap was set and the content regenerated.
  bool placed = false;
  if (usable) {
    const int iw = static_cast<int>(image.width), ih = static_cast<int>(image.height);
    pdfium::ScopedBitmap bitmap =
        pdfium::create_bitmap(lock, iw, ih, pdfium::kBitmapBgra, bgra.data(), iw * 4);
    if (bitmap) {
      pdfium::FPDF_PAGEOBJECT obj = api.FPDFPageObj_NewImageObj(doc.handle());
      if (obj) {
        pdfium::FPDF_PAGE pages[1] = {page.get()};
        bool bitmap_set = api.FPDFImageObj_SetBitmap(pages, 1, obj, bitmap.get()) != 0;
        bitmap.reset();
        api.FPDFImageObj_SetMatrix(obj, m[0], m[1], m[2], m[3], m[4], m[5]);
        // Inserting hands the object to the page; this happens whether or not the bitmap was set,
        // and a failed set still makes the call fail.
        api.FPDFPage_InsertObject(page.get(), obj);
        bool generated = api.FPDFPage_GenerateContent(page.get()) != 0;
        placed = bitmap_set && generated;
      }
    }
  }
  page.reset();
  if (!placed) return util::make_error("無法放入圖片");
  return util::Ok{};
}

}  // namespace engine
