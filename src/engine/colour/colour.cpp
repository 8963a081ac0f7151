#include "engine/colour/colour.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/colour/gray_content.h"
#include "engine/pipeline_messages.h"
#include "pdfium/pdfium_api.h"
#include "util/pdf_file_from_objects.h"

namespace engine {
namespace fs = std::filesystem;
using pdfium::EngineLock;
using pdfium::PdfiumApi;

namespace {

using ColourGetter = pdfium::FPDF_BOOL (*)(pdfium::FPDF_PAGEOBJECT, unsigned int*, unsigned int*,
                                           unsigned int*, unsigned int*);
using ColourSetter = pdfium::FPDF_BOOL (*)(pdfium::FPDF_PAGEOBJECT, unsigned int, unsigned int,
                                           unsigned int, unsigned int);

// Replaces a colour by its luma; true when the object changed. A colour
// that is gray already is left as it is: its luma is itself, and an
// untouched object keeps its original content-stream bytes.
bool make_gray(pdfium::FPDF_PAGEOBJECT obj, ColourGetter get, ColourSetter set) {
  unsigned int r = 0, g = 0, b = 0, a = 0;
  if (!get(obj, &r, &g, &b, &a)) return false;
  if (r == g && g == b) return false;
  const unsigned int y = luma(r, g, b);
  return set(obj, y, y, y, a) != 0;
}

// Whether a colour reads as gray; a colour that cannot be read (a pattern)
// is not known to be gray.
bool reads_gray(pdfium::FPDF_PAGEOBJECT obj, ColourGetter get) {
  unsigned int r = 0, g = 0, b = 0, a = 0;
  return get(obj, &r, &g, &b, &a) && r == g && g == b;
}

// Whether everything a form draws is gray already: paths and text in gray,
// and forms of the same kind inside it. Such a form (the watermark drawn in
// gray, for one) needs no picture of its page; anything else in a form,
// whose colours cannot be rewritten in place, does.
bool form_is_gray(const PdfiumApi& api, pdfium::FPDF_PAGEOBJECT form, int depth) {
  const int count = api.FPDFFormObj_CountObjects(form);
  if (count < 0 || depth > 8) return false;
  for (int i = 0; i < count; ++i) {
    pdfium::FPDF_PAGEOBJECT obj = api.FPDFFormObj_GetObject(form, static_cast<unsigned long>(i));
    if (!obj) return false;
    switch (api.FPDFPageObj_GetType(obj)) {
      case pdfium::kPageObjText:
      case pdfium::kPageObjPath:
        if (!reads_gray(obj, api.FPDFPageObj_GetFillColor) ||
            !reads_gray(obj, api.FPDFPageObj_GetStrokeColor))
          return false;
        break;
      case pdfium::kPageObjForm:
        if (!form_is_gray(api, obj, depth + 1)) return false;
        break;
      default: return false;
    }
  }
  return true;
}

enum class ImageOutcome { kUnchanged, kChanged, kNeedsRebuild };

// Whether the image is drawn with a mask: PDFium's rendered form of it
// applies /SMask and /Mask, so any alpha below 255 shows one. An image that
// cannot be rendered alone (turned or skewed on the page) cannot be proven
// unmasked.
bool may_be_masked(const PdfiumApi& api, pdfium::FPDF_DOCUMENT doc, pdfium::FPDF_PAGE page,
                   pdfium::FPDF_PAGEOBJECT obj) {
  pdfium::ScopedBitmap rendered(api.FPDFImageObj_GetRenderedBitmap(doc, page, obj),
                                pdfium::BitmapDestroyer{&api});
  if (!rendered || api.FPDFBitmap_GetFormat(rendered.get()) != pdfium::kBitmapBgra) return true;
  const auto* buffer = static_cast<const uint8_t*>(api.FPDFBitmap_GetBuffer(rendered.get()));
  const int width = api.FPDFBitmap_GetWidth(rendered.get());
  const int height = api.FPDFBitmap_GetHeight(rendered.get());
  const int stride = api.FPDFBitmap_GetStride(rendered.get());
  if (!buffer || width <= 0 || height <= 0 || stride < width * 4) return true;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = buffer + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      if (row[x * 4 + 3] != 255) return true;
  }
  return false;
}

// The most pixels a picture may claim for its samples to be decoded here;
// a larger one (a progressive JPEG of 30000 x 30000 pixels needs gigabytes
// before its first row) is left to the page's picture.
constexpr uint64_t kMaxDecodedPixels = 100'000'000;

bool claims_too_many_pixels(const PdfiumApi& api, pdfium::FPDF_PAGEOBJECT obj) {
  unsigned int width = 0, height = 0;
  if (!api.FPDFImageObj_GetImagePixelSize(obj, &width, &height)) return true;
  return uint64_t{width} * height > kMaxDecodedPixels;
}

ImageOutcome make_image_gray(const PdfiumApi& api, pdfium::FPDF_DOCUMENT doc,
                             pdfium::FPDF_PAGE page, pdfium::FPDF_PAGEOBJECT obj) {
  if (claims_too_many_pixels(api, obj)) return ImageOutcome::kNeedsRebuild;
  if (may_be_masked(api, doc, page, obj)) return ImageOutcome::kNeedsRebuild;
  pdfium::ScopedBitmap bitmap(api.FPDFImageObj_GetBitmap(obj), pdfium::BitmapDestroyer{&api});
  if (!bitmap) return ImageOutcome::kNeedsRebuild;
  const int format = api.FPDFBitmap_GetFormat(bitmap.get());
  if (format == pdfium::kBitmapGray) return ImageOutcome::kUnchanged;
  auto* buffer = static_cast<uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
  const int width = api.FPDFBitmap_GetWidth(bitmap.get());
  const int height = api.FPDFBitmap_GetHeight(bitmap.get());
  const int stride = api.FPDFBitmap_GetStride(bitmap.get());
  const int pixel = format == pdfium::kBitmapBgr ? 3 : 4;
  if (format < pdfium::kBitmapBgr || format > pdfium::kBitmapBgra || !buffer || width <= 0 ||
      height <= 0 || stride < width * pixel)
    return ImageOutcome::kNeedsRebuild;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * pixel;
      const auto v = static_cast<uint8_t>(luma(p[2], p[1], p[0]));
      p[0] = p[1] = p[2] = v;
    }
  }
  pdfium::FPDF_PAGE pages[1] = {page};
  if (!api.FPDFImageObj_SetBitmap(pages, 1, obj, bitmap.get())) return ImageOutcome::kNeedsRebuild;
  return ImageOutcome::kChanged;
}

// The object rewrite of one page; whether the page needs its gray picture.
util::Result<bool> rewrite_one_page(const PdfiumApi& api, const EngineLock& lock, PdfDoc& doc,
                                    int index, bool gray, bool remove_background) {
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, index);
  if (!page) return util::make_error(damaged_page_text(index));
  const double quarter = 0.25 * static_cast<double>(api.FPDF_GetPageWidthF(page.get())) *
                         static_cast<double>(api.FPDF_GetPageHeightF(page.get()));
  bool marked = false;
  bool changed = false;
  const int count = api.FPDFPage_CountObjects(page.get());
  for (int i = 0; i < count; ++i) {
    pdfium::FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), i);
    if (!obj) continue;
    switch (api.FPDFPageObj_GetType(obj)) {
      case pdfium::kPageObjText:
        if (gray) {
          changed |= make_gray(obj, api.FPDFPageObj_GetFillColor, api.FPDFPageObj_SetFillColor);
          changed |= make_gray(obj, api.FPDFPageObj_GetStrokeColor, api.FPDFPageObj_SetStrokeColor);
        }
        break;
      case pdfium::kPageObjPath: {
        bool large = false;
        if (remove_background) {
          int fill_mode = pdfium::kFillModeNone;
          pdfium::FPDF_BOOL stroke = 0;
          float left = 0, bottom = 0, right = 0, top = 0;
          large = api.FPDFPath_GetDrawMode(obj, &fill_mode, &stroke) &&
                  fill_mode != pdfium::kFillModeNone &&
                  api.FPDFPageObj_GetBounds(obj, &left, &bottom, &right, &top) &&
                  static_cast<double>(top - bottom) * static_cast<double>(right - left) > quarter;
        }
        if (large) {
          unsigned int r = 0, g = 0, b = 0, a = 0;
          if (api.FPDFPageObj_GetFillColor(obj, &r, &g, &b, &a) &&
              !(r == 255 && g == 255 && b == 255))
            changed |= api.FPDFPageObj_SetFillColor(obj, 255, 255, 255, a) != 0;
        } else if (gray) {
          changed |= make_gray(obj, api.FPDFPageObj_GetFillColor, api.FPDFPageObj_SetFillColor);
        }
        if (gray)
          changed |= make_gray(obj, api.FPDFPageObj_GetStrokeColor, api.FPDFPageObj_SetStrokeColor);
        break;
      }
      case pdfium::kPageObjImage:
        if (gray) {
          switch (make_image_gray(api, doc.handle(), page.get(), obj)) {
            case ImageOutcome::kChanged: changed = true; break;
            case ImageOutcome::kNeedsRebuild: marked = true; break;
            case ImageOutcome::kUnchanged: break;
          }
        }
        break;
      case pdfium::kPageObjShading:
        // Its colours are out of reach of the object rewrite.
        if (gray) marked = true;
        break;
      case pdfium::kPageObjForm:
        if (gray && !form_is_gray(api, obj, 0)) marked = true;
        break;
      default: break;
    }
  }
  // Only a changed page is regenerated: an untouched page keeps its
  // content streams byte for byte.
  if (changed && !api.FPDFPage_GenerateContent(page.get())) marked = true;
  return marked;
}

// A one-page PDF drawing `content`.
std::vector<uint8_t> probe_pdf(const std::string& content) {
  const std::string pdf = util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

}  // namespace

// One probe page that fills a square in each colour, read back object by
// object.
std::optional<std::map<WrittenColour, ReadColour>> pdfium_colour_readings(
    const std::set<WrittenColour>& colours) {
  std::map<WrittenColour, ReadColour> readings;
  if (colours.empty()) return readings;
  std::string content;
  for (const WrittenColour& c : colours) {
    content += c.space == WrittenSpace::kCmykInitial
                   ? std::string("/DeviceCMYK cs")
                   : c.operands + (c.space == WrittenSpace::kCmyk ? " k" : " rg");
    content += " 0 0 1 1 re f\n";
  }
  auto probe = pdfium::load_pdf_from_bytes(probe_pdf(content));
  if (!probe) return std::nullopt;
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return std::nullopt;
  EngineLock lock(**binding);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, probe.value(), 0);
  if (!page || api.FPDFPage_CountObjects(page.get()) != static_cast<int>(colours.size()))
    return std::nullopt;
  int i = 0;
  for (const WrittenColour& c : colours) {
    pdfium::FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), i++);
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (!obj || !api.FPDFPageObj_GetFillColor(obj, &r, &g, &b, &a)) return std::nullopt;
    readings[c] =
        ReadColour{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  }
  return readings;
}

namespace {

util::Result<std::vector<int>> rewrite_pages(PdfDoc& doc, const std::vector<int>& pages, bool gray,
                                             bool remove_background, int* failed) {
  std::vector<int> rebuild;
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  for (int index : pages) {
    EngineLock lock(**binding);
    auto marked = rewrite_one_page(lock.api(), lock, doc, index, gray, remove_background);
    if (!marked) {
      if (failed) *failed = index;
      return marked.error();
    }
    if (*marked) rebuild.push_back(index);
  }
  return rebuild;
}

std::vector<int> all_pages(const PdfDoc& doc) {
  std::vector<int> pages(page_count(doc));
  for (size_t p = 0; p < pages.size(); ++p) pages[p] = static_cast<int>(p);
  return pages;
}

}  // namespace

util::Result<std::vector<int>> rewrite_page_colours(PdfDoc& doc, bool gray, bool remove_background,
                                                    int* failed) {
  if (!gray && !remove_background) return std::vector<int>{};
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  return rewrite_pages(doc, all_pages(doc), gray, remove_background, failed);
}

namespace {
std::atomic<uint64_t> drawings{0};
}  // namespace

uint64_t colour_check_drawings() { return drawings.load(); }

bool page_has_colour(const PdfDoc& doc, int page_index) {
  drawings.fetch_add(1);
  const PageSize size = page_size(doc, page_index);
  // At least one pixel each way: a page under 2 points would otherwise be
  // drawn as nothing and pass as colourless.
  const auto side = [](float points) {
    const double half = std::trunc(static_cast<double>(points) * 0.5);
    return static_cast<int32_t>(
        std::clamp(std::isfinite(half) ? half : 1.0, 1.0, static_cast<double>(kMaxRenderSide)));
  };
  auto bitmap = render_page_bitmap(doc, page_index, side(size.width), side(size.height));
  if (!bitmap) return false;
  const std::vector<uint8_t>& px = bitmap->pixels;
  for (size_t i = 0; i + 3 < px.size(); i += 4)
    if (pixel_is_coloured(px[i + 2], px[i + 1], px[i])) return true;
  return false;
}

PixelSize rebuild_pixel_size(PageSize page, int dpi) {
  return pixel_size_at(
      page, dpi, {static_cast<double>(kMaxRebuildSide), kMaxRenderPixels, PixelRounding::kDown});
}

util::Result<GrayPicture> gray_picture_of_page(PdfDoc& doc, int page_index, int dpi,
                                               const std::vector<bool>& left_out) {
  bool taken_off = false;
  if (std::find(left_out.begin(), left_out.end(), true) != left_out.end()) {
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
    if (page && api.FPDFPage_GetAnnotCount(page.get()) == static_cast<int>(left_out.size())) {
      taken_off = true;
      for (int i = static_cast<int>(left_out.size()) - 1; i >= 0; --i)
        if (left_out[static_cast<size_t>(i)])
          taken_off = api.FPDFPage_RemoveAnnot(page.get(), i) && taken_off;
    }
  }
  const PixelSize pixels = rebuild_pixel_size(page_size(doc, page_index), dpi);
  auto bitmap = render_page_bitmap(doc, page_index, pixels.width, pixels.height);
  if (!bitmap) return bitmap.error();
  GrayPicture picture;
  picture.annotations_left_out = taken_off;
  picture.width = bitmap->width;
  picture.height = bitmap->height;
  const std::vector<uint8_t>& px = bitmap->pixels;
  picture.levels.resize(px.size() / 4);
  for (size_t i = 0; i < picture.levels.size(); ++i)
    picture.levels[i] = static_cast<uint8_t>(luma(px[4 * i + 2], px[4 * i + 1], px[4 * i]));
  return picture;
}

util::Status rebuild_page_as_gray_image(PdfDoc& doc, int page_index, int dpi) {
  const PageSize size = page_size(doc, page_index);
  const PixelSize pixels = rebuild_pixel_size(size, dpi);
  auto bitmap = render_page_bitmap(doc, page_index, pixels.width, pixels.height);
  if (!bitmap) return bitmap.error();

  RgbaImage picture;
  picture.width = static_cast<uint32_t>(bitmap->width);
  picture.height = static_cast<uint32_t>(bitmap->height);
  // Converted in place: the render's buffer becomes the picture's, so a big
  // page never holds two full copies here.
  picture.pixels = std::move(bitmap->pixels);
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    uint8_t* p = &picture.pixels[i];
    const auto v = static_cast<uint8_t>(luma(p[2], p[1], p[0]));
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }

  {
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
    if (!page) return util::make_error(kRebuildFailedText);
    // Emptied in place rather than deleted and inserted anew: the page
    // object stays the same, so outline items, links and named
    // destinations that point at it keep working.
    for (int i = api.FPDFPage_CountObjects(page.get()) - 1; i >= 0; --i) {
      pdfium::FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), i);
      if (obj && api.FPDFPage_RemoveObject(page.get(), obj)) api.FPDFPageObj_Destroy(obj);
    }
    // The picture already shows them.
    for (int i = api.FPDFPage_GetAnnotCount(page.get()) - 1; i >= 0; --i)
      api.FPDFPage_RemoveAnnot(page.get(), i);
    api.FPDFPage_SetRotation(page.get(), 0);
    api.FPDFPage_SetMediaBox(page.get(), 0, 0, size.width, size.height);
    api.FPDFPage_SetCropBox(page.get(), 0, 0, size.width, size.height);
    if (api.FPDFPage_CountObjects(page.get()) != 0 || !api.FPDFPage_GenerateContent(page.get()))
      return util::make_error(kRebuildFailedText);
  }
  return place_image_on_page(doc, page_index, picture, PlaceRect{0, 0, size.width, size.height});
}

}  // namespace engine
