/*
 * Plans the overlay sheets that qpdf lays over the pages. read_sheet_geometry reads each page's
 * frame and boxes with PDFium. plan_overlay_sheets then builds a single sheet PDF holding one
 * watermark form, one stamp image and the glyph forms. It composes each page's content and merges
 * identical sheets by rotation, box and content. Pages whose trim box differs from the frame are
 * flagged to be drawn into the document instead.
 */
#include "engine/overlays/overlay_sheet_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "engine/colour/colour.h"
#include "engine/overlays/boxes_in_view.h"
#include "engine/overlays/overlay_sheets.h"
#include "engine/overlays/overlay_texts.h"
#include "engine/overlays/sheet_glyph_forms.h"
#include "engine/overlays/watermark_layout.h"
#include "engine/pipeline_messages.h"

namespace engine {
namespace fs = std::filesystem;
using pdfium::EngineLock;
using pdfium::PdfiumApi;

util::Result<std::vector<SheetGeometry>> read_sheet_geometry(const fs::path& pdf,
                                                             const FirstPageRead& first_read) {
  auto doc = open_pdf_file(pdf);
  if (!doc) return doc.error();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  const uint32_t total = page_count(doc.value());
  std::vector<SheetGeometry> pages(total);
  for (uint32_t p = 0; p < total; ++p) {
    // The callback gets page 0's geometry once it is read, before page 1; a one-page document
    // never triggers it here.
    if (p == 1) first_read(pages[0], total);
    // The lock lives only for one iteration, so first_read runs without it.
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc.value(), static_cast<int>(p));
    if (!page) return util::make_error(damaged_page_text(p));
    pages[p].frame = page_frame(api, page.get());
    // moved_by_qpdf is true whenever box_to_keep_in_view finds a box.
    pages[p].moved_by_qpdf = box_to_keep_in_view(boxes_pdfium_reads(api, page.get())).has_value();
    // qpdf lays a sheet into the trim box, else the crop box, else the
    // media box, as written.
    float l = 0, b = 0, r = 0, t = 0;
    // The boxes are tried in order and the first getter that succeeds fills l, b, r and t; if none
    // does, trim_differs keeps its initial value.
    if (api.FPDFPage_GetTrimBox(page.get(), &l, &b, &r, &t) ||
        api.FPDFPage_GetCropBox(page.get(), &l, &b, &r, &t) ||
        api.FPDFPage_GetMediaBox(page.get(), &l, &b, &r, &t)) {
      const PageBox& box = pages[p].frame.box;
      // Corners are ordered before comparing, with a 0.01 pt tolerance: a trim box of 0 0 600 800
      // against a frame of 0 0 612 792 differs.
      auto off = [](float x, float y) { return std::fabs(x - y) > 0.01f; };
      pages[p].trim_differs = off(std::min(l, r), std::min(box.l, box.r)) ||
                              off(std::max(l, r), std::max(box.l, box.r)) ||
                              off(std::min(b, t), std::min(box.b, box.t)) ||
                              off(std::max(b, t), std::max(box.b, box.t));
    }
  }
  return pages;
}

namespace {

// The watermark in the sheet document: one outline, one form, referred to by
// every copy. `on` is false when there is nothing to draw.
struct SheetWatermark {
  bool on = false;
  double size = 0;
  double width = 0;
  Affine anchor;
  double radians = 0;
};

SheetWatermark add_sheet_watermark(SheetPdf& sheets, const config::OutputOptions& o,
                                   const OverlayFont& font, std::string& resources) {
  SheetWatermark wm;
  wm.size = o.wm_size;
  // Degrees to radians.
  wm.radians = static_cast<double>(o.wm_angle) * 0.017453292;
  // !(size > 0) also rejects NaN; the returned wm has on false.
  if (!o.wm_on || is_blank(o.wm_text) || !(wm.size > 0) || !std::isfinite(wm.size)) return wm;
  TextLine line = font.layout_text_line(o.wm_text, static_cast<float>(wm.size));
  if (line.segments.empty()) return wm;
  const auto [r, g, b] = watermark_rgb(o);
  const uint32_t alpha = watermark_alpha(o.wm_alpha);
  std::string content;
  std::string form_resources;
  // An alpha of 255 is opaque and needs no graphics state; 128 gives ca = 128/255 ≈ 0.502.
  if (alpha != 255) {
    content += "/A gs\n";
    form_resources = "/ExtGState <</A <</ca " + pdf_number(alpha / 255.0) + ">>>>";
  }
  // The path is filled at full alpha; any transparency comes only from the /A state.
  content += fill_path_ops(line.segments, SheetMatrix{}, pack_colour(r, g, b, 255));
  // If the segments give no bounds, the form's box falls back to an empty PageBox.
  const int form =
      sheets.add_form(padded_bounds(line.segments).value_or(PageBox{}), content, form_resources);
  resources += "/Wm " + std::to_string(form) + " 0 R ";
  wm.width = line.width;
  // Centres the line horizontally on the origin: width 200 at size 40 gives translate(-100, -14).
  wm.anchor = Affine::translate(-0.5 * line.width, -0.35 * wm.size);
  wm.on = true;
  return wm;
}

// The stamp in the sheet document: one image (and its mask), gray for a
// gray output.
void add_sheet_stamp(SheetPdf& sheets, const config::OutputOptions& o, const RgbaImage& stamp,
                     std::string& resources) {
  const size_t n = static_cast<size_t>(stamp.width) * stamp.height;
  std::string samples, alpha;
  samples.reserve(n * (o.gray ? 1 : 3));
  bool masked = false;
  // A mask is made only if some pixel's alpha is not 255; an opaque stamp passes an empty alpha
  // string.
  for (size_t i = 0; i < n; ++i) masked |= stamp.pixels[4 * i + 3] != 255;
  if (masked) alpha.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = &stamp.pixels[4 * i];
    if (o.gray)
      samples += static_cast<char>(luma(px[0], px[1], px[2]));
    else
      samples.append(reinterpret_cast<const char*>(px), 3);
    if (masked) alpha[i] = static_cast<char>(px[3]);
  }
  const int image = sheets.add_image(stamp.width, stamp.height, o.gray ? 1 : 3, samples, alpha);
  resources += "/St " + std::to_string(image) + " 0 R ";
}

// What is drawn over page p (0-based of `total`): the watermark's copies,
// the stamp, then the texts. Empty when nothing is.
std::string sheet_content_of_page(const config::OutputOptions& o, const OverlayFont& font,
                                  GlyphForms& glyphs, const SheetWatermark& wm,
                                  const std::optional<RgbaImage>& stamp, const PageFrame& frame,
                                  uint32_t p, uint32_t total) {
  const double w = frame.width, h = frame.height;
  std::string content;
  if (wm.on) {
    const std::vector<Point> centres =
        o.wm_tile ? watermark_tile_centres(w, h, wm.size, wm.width, o.wm_angle)
                  : std::vector<Point>{{w / 2, h / 2}};
    // Applied right to left: the anchor first, then the rotation; each copy then moves to its
    // centre and through to_page.
    const Affine turn = Affine::rotate(wm.radians).after(wm.anchor);
    for (const Point& c : centres)
      content += place_object(frame.to_page.after(Affine::translate(c.x, c.y)).after(turn), "Wm");
  }
  // With stamp_last set, only the page where p + 1 equals the passed total gets the stamp.
  if (stamp && (!o.stamp_last || p + 1 == total)) {
    const double sw = static_cast<double>(o.stamp_mm) * kPointsPerMm;
    // The height keeps the picture's aspect ratio; max(width, 1) avoids dividing by zero for a
    // zero-width image.
    const double sh = sw * stamp->height / std::max<uint32_t>(stamp->width, 1);
    // stamp_x is measured from the right edge to the stamp's right side, and stamp_y from the
    // bottom.
    const double x = w - o.stamp_x * kPointsPerMm - sw, y = o.stamp_y * kPointsPerMm;
    // Scales the image's unit square to sw by sh at (x, y).
    content += place_object(frame.to_page.after(Affine{sw, 0, 0, sh, x, y}), "St");
  }
  for (const PlacedText& t : texts_of_page(o, font, p, total, w, h)) {
    if (t.segments.empty()) continue;
    auto drawn = glyphs.draw(t, frame.to_page.after(Affine::translate(t.x, t.y)));
    // When glyphs.draw yields nothing, the outline is written inline as path operators through the
    // frame matrix.
    content += drawn ? *drawn : fill_path_ops(t.segments, sheet_matrix(frame.to_page), t.colour);
  }
  return content;
}

}  // namespace

SheetPlan plan_overlay_sheets(const config::OutputOptions& o, const OverlayInputs& inputs,
                              const std::vector<SheetGeometry>& pages) {
  const OverlayFont& font = *inputs.font;
  const uint32_t total = static_cast<uint32_t>(pages.size());
  SheetPdf sheets;
  std::string resources;
  const SheetWatermark wm = add_sheet_watermark(sheets, o, font, resources);
  if (inputs.stamp) add_sheet_stamp(sheets, o, *inputs.stamp, resources);
  GlyphForms glyphs(sheets, font);

  struct SheetPage {
    PageBox box;
    int rotate = 0;
    std::string content;
  };
  std::vector<SheetPage> sheet_pages;
  std::map<std::string, int> sheet_of;
  SheetPlan plan;
  plan.in_document.assign(total, false);
  for (uint32_t p = 0; p < total; ++p) {
    const SheetGeometry& g = pages[p];
    // Such a page gets no sheet and no to/from entry.
    if (g.trim_differs) {
      plan.in_document[p] = plan.any_in_document = true;
      continue;
    }
    // counted_total is passed instead of total, so that numbering and the stamp_last test use it.
    std::string content = sheet_content_of_page(o, font, glyphs, wm, inputs.stamp, g.frame, p,
                                                counted_total(o, total));
    // A page with nothing to draw is left out of to and from.
    if (content.empty()) continue;
    // The sheet's box and turn are the page's, so qpdf lays it on exactly.
    const std::string key = std::to_string(g.frame.rotation) + " " + pdf_number(g.frame.box.l) +
                            " " + pdf_number(g.frame.box.b) + " " + pdf_number(g.frame.box.r) +
                            " " + pdf_number(g.frame.box.t) + "\n" + content;
    auto found = sheet_of.find(key);
    if (found == sheet_of.end()) {
      // Sheet numbers are 1-based and follow the order of sheet_pages, so they match the page
      // numbers add_page will give.
      found = sheet_of.emplace(key, static_cast<int>(sheet_pages.size()) + 1).first;
      // /Rotate is written in degrees, and the content is wrapped in q/Q.
      sheet_pages.push_back({g.frame.box, (g.frame.rotation % 4) * 90, "q\n" + content + "Q\n"});
    }
    // to and from run in parallel: page p+1 receives sheet found->second.
    plan.to.push_back(static_cast<int>(p) + 1);
    plan.from.push_back(found->second);
  }
  // Glyph forms are created while the loop runs, so resources are finished only after it and are
  // then shared by every sheet page.
  resources += glyphs.resources();
  if (!resources.empty()) resources = "/XObject <<" + resources + ">>";
  for (const SheetPage& sp : sheet_pages) sheets.add_page(sp.box, sp.rotate, sp.content, resources);
  plan.sheet_count = sheets.page_count();
  // The file is built only when some page takes a sheet; otherwise sheet_file_bytes stays empty.
  if (!plan.to.empty()) plan.sheet_file_bytes = sheets.finish();
  return plan;
}

}  // namespace engine
