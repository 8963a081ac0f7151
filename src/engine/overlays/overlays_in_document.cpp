// The overlays drawn into the pages of an open document with PDFium.
#include "engine/overlays/overlays.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/overlays/overlay_inputs.h"
#include "engine/overlays/overlay_page_frame.h"
#include "engine/overlays/overlay_texts.h"
#include "engine/overlays/watermark_layout.h"
#include "engine/pipeline_messages.h"

namespace engine {
using pdfium::EngineLock;
using pdfium::PdfiumApi;

namespace {

// One filled path of the segments mapped through m; null when PDFium makes
// none. The caller inserts it.
pdfium::FPDF_PAGEOBJECT make_path(const PdfiumApi& api, const std::vector<PathSegment>& segments,
                                  const Affine& m, uint32_t colour) {
  size_t next = 0;
  Point start = m.apply(0, 0);
  const PathSegment& first = segments.front();
  if (first.kind == PathSegment::kMoveTo || first.kind == PathSegment::kLineTo) {
    start = m.apply(first.p1x, first.p1y);
    next = 1;
  } else {
    // PDFium needs a start point; the page-space origin, as nothing better
    // is known.
    start = {0, 0};
  }
  pdfium::FPDF_PAGEOBJECT path =
      api.FPDFPageObj_CreateNewPath(static_cast<float>(start.x), static_cast<float>(start.y));
  if (!path) return nullptr;
  for (size_t i = next; i < segments.size(); ++i) {
    const PathSegment& s = segments[i];
    const Point p1 = m.apply(s.p1x, s.p1y);
    switch (s.kind) {
      case PathSegment::kMoveTo:
        api.FPDFPath_MoveTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y));
        break;
      case PathSegment::kLineTo:
        api.FPDFPath_LineTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y));
        break;
      case PathSegment::kCubicTo: {
        const Point p2 = m.apply(s.p2x, s.p2y), p3 = m.apply(s.p3x, s.p3y);
        api.FPDFPath_BezierTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y),
                              static_cast<float>(p2.x), static_cast<float>(p2.y),
                              static_cast<float>(p3.x), static_cast<float>(p3.y));
        break;
      }
      default: api.FPDFPath_Close(path); break;
    }
  }
  api.FPDFPath_SetDrawMode(path, pdfium::kFillModeWinding, 0);
  api.FPDFPageObj_SetFillColor(path, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF,
                               colour >> 24);
  return path;
}

// The watermark text drawn once, on a page of a scratch document, and
// brought into the output document as a form XObject; each copy on each
// page is a form object that refers to it. Lives outside any lock; takes
// the lock to make and to release the XObject.
class WatermarkForm {
 public:
  WatermarkForm() = default;
  WatermarkForm(const WatermarkForm&) = delete;
  WatermarkForm& operator=(const WatermarkForm&) = delete;
  ~WatermarkForm() {
    if (!xobject_) return;
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return;
    EngineLock lock(**binding);
    lock.api().FPDF_CloseXObject(xobject_);
  }

  util::Status make(PdfDoc& doc, const TextLine& line, uint32_t colour, double to_origin_x,
                    double to_origin_y) {
    float min_x = std::numeric_limits<float>::max(), min_y = min_x;
    float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
    auto widen = [&](float x, float y) {
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    };
    // Control points included: a Bézier curve stays inside their hull, so
    // the form's bounding box never clips the glyphs.
    for (const PathSegment& s : line.segments) {
      if (s.kind == PathSegment::kClose) continue;
      widen(s.p1x, s.p1y);
      if (s.kind == PathSegment::kCubicTo) widen(s.p2x, s.p2y), widen(s.p3x, s.p3y);
    }
    const double ox = 1.0 - min_x, oy = 1.0 - min_y;
    auto scratch = new_pdf_doc();
    if (!scratch) return scratch.error();
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    {
      pdfium::ScopedPage page(
          api.FPDFPage_New(scratch->handle(), 0, max_x - min_x + 2.0, max_y - min_y + 2.0),
          pdfium::PageCloser{&api});
      if (!page) return util::make_error(kWriteFailedText);
      pdfium::FPDF_PAGEOBJECT path =
          make_path(api, line.segments, Affine::translate(ox, oy), colour);
      if (!path) return util::make_error(kWriteFailedText);
      api.FPDFPage_InsertObject(page.get(), path);
      if (!api.FPDFPage_GenerateContent(page.get())) return util::make_error(kWriteFailedText);
    }
    xobject_ = api.FPDF_NewXObjectFromPage(doc.handle(), scratch->handle(), 0);
    if (!xobject_) return util::make_error(kWriteFailedText);
    // Form space is the scratch page's space; this brings the layout's
    // anchor point (half width, 0.35 × size above the baseline) to (0, 0).
    to_anchor_ = Affine::translate(-ox + to_origin_x, -oy + to_origin_y);
    // The scratch document (closed when `scratch` goes) is no longer needed:
    // the XObject's content and resources were copied into doc. It must
    // close after the lock is released, so hand it out of this scope.
    scratch_ = std::move(scratch.value());
    return util::Ok{};
  }

  // Adds one copy per centre, turned by `radians`, on top of the page;
  // the caller regenerates the content.
  util::Status add_copies(const PdfiumApi& api, pdfium::FPDF_PAGE page, const PageFrame& frame,
                          const std::vector<Point>& centres, double radians) const {
    const Affine turn = Affine::rotate(radians).after(to_anchor_);
    for (const Point& c : centres) {
      const Affine m = frame.to_page.after(Affine::translate(c.x, c.y)).after(turn);
      pdfium::FPDF_PAGEOBJECT form = api.FPDF_NewFormObjectFromXObject(xobject_);
      if (!form) return util::make_error(kWriteFailedText);
      api.FPDFPageObj_Transform(form, m.a, m.b, m.c, m.d, m.e, m.f);
      api.FPDFPage_InsertObject(page, form);
    }
    return util::Ok{};
  }

 private:
  // Closed by its own destructor after ~WatermarkForm has closed the XObject.
  PdfDoc scratch_;
  pdfium::FPDF_XOBJECT xobject_ = nullptr;
  Affine to_anchor_;
};

// Adds the watermark's copies (when given) and then each non-empty text as
// one path on top of the page, and regenerates the content once: PDFium's
// regeneration costs more the larger the document, so a page gets as few
// as the stacking order allows.
util::Status draw_on_page(PdfDoc& doc, int page_index, const WatermarkForm* watermark,
                          const std::vector<Point>& centres, double radians,
                          const std::vector<PlacedText>& texts) {
  const bool any_text = std::any_of(texts.begin(), texts.end(),
                                    [](const PlacedText& t) { return !t.segments.empty(); });
  if (!any_text && (!watermark || centres.empty())) return util::Ok{};
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  EngineLock lock(**binding);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return util::make_error(damaged_page_text(page_index));
  const PageFrame frame = page_frame(api, page.get());
  if (watermark)
    if (auto added = watermark->add_copies(api, page.get(), frame, centres, radians); !added)
      return added.error();
  for (const PlacedText& t : texts) {
    if (t.segments.empty()) continue;
    pdfium::FPDF_PAGEOBJECT path = make_path(api, t.segments, frame.to_page, t.colour);
    if (!path) return util::make_error(kWriteFailedText);
    api.FPDFPage_InsertObject(page.get(), path);
  }
  if (!api.FPDFPage_GenerateContent(page.get())) return util::make_error(kWriteFailedText);
  return util::Ok{};
}

}  // namespace

util::Status draw_glyph_paths(PdfDoc& doc, int page_index, const std::vector<PathSegment>& segments,
                              uint32_t colour) {
  if (segments.empty()) return util::Ok{};
  return draw_on_page(doc, page_index, nullptr, {}, 0, {PlacedText{segments, colour, {}, 0, 0, 0}});
}

util::Status draw_text_overlays(PdfDoc& doc, const config::OutputOptions& o) {
  return draw_text_overlays_on(doc, o, {});
}

util::Status draw_text_overlays_on(PdfDoc& doc, const config::OutputOptions& o,
                                   const std::vector<bool>& only) {
  auto inputs = load_overlay_inputs(o);
  if (!inputs) return inputs.error();
  const OverlayFont& font = *inputs.value().font;
  const std::optional<RgbaImage>& stamp = inputs.value().stamp;

  const uint32_t total = page_count(doc);
  if (total == 0) return util::Ok{};
  const uint32_t shown_total = counted_total(o, total);

  // The watermark is the same on every page: lay it out and store it once.
  WatermarkForm watermark;
  bool has_watermark = false;
  const double wm_size = o.wm_size;
  double wm_width = 0;
  if (o.wm_on && !is_blank(o.wm_text) && wm_size > 0 && std::isfinite(wm_size)) {
    TextLine line = font.layout_text_line(o.wm_text, static_cast<float>(wm_size));
    if (!line.segments.empty()) {
      const auto [r, g, b] = watermark_rgb(o);
      const uint32_t colour = pack_colour(r, g, b, watermark_alpha(o.wm_alpha));
      wm_width = line.width;
      if (auto made = watermark.make(doc, line, colour, -0.5 * line.width, -0.35 * wm_size); !made)
        return made.error();
      has_watermark = true;
    }
  }
  const double wm_radians = static_cast<double>(o.wm_angle) * 0.017453292;

  for (uint32_t p = 0; p < total; ++p) {
    if (!only.empty() && (p >= only.size() || !only[p])) continue;
    const int index = static_cast<int>(p);
    const PageSize size = page_size(doc, index);
    const double w = size.width, h = size.height;

    std::vector<Point> centres;
    if (has_watermark)
      centres = o.wm_tile ? watermark_tile_centres(w, h, wm_size, wm_width, o.wm_angle)
                          : std::vector<Point>{{w / 2, h / 2}};
    const WatermarkForm* form = has_watermark ? &watermark : nullptr;

    std::vector<PlacedText> page_texts = texts_of_page(o, font, p, shown_total, w, h);

    if (stamp && (!o.stamp_last || p + 1 == shown_total)) {
      // The stamp lies between the watermark and the texts.
      if (auto drawn = draw_on_page(doc, index, form, centres, wm_radians, {}); !drawn)
        return drawn.error();
      const double sw = static_cast<double>(o.stamp_mm) * kPointsPerMm;
      const double sh = sw * stamp->height / std::max<uint32_t>(stamp->width, 1);
      PlaceRect rect{static_cast<float>(w - o.stamp_x * kPointsPerMm - sw),
                     static_cast<float>(o.stamp_y * kPointsPerMm), static_cast<float>(sw),
                     static_cast<float>(sh)};
      if (auto placed = place_image_on_page(doc, index, *stamp, rect); !placed)
        return placed.error();
      form = nullptr;
    }
    if (auto drawn = draw_on_page(doc, index, form, centres, wm_radians, page_texts); !drawn)
      return drawn.error();
  }
  return util::Ok{};
}

}  // namespace engine
