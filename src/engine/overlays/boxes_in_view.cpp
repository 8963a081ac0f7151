/*
 * Before qpdf lays a sheet over or under the pages, each page whose placement would move, shrink
 * or cut its visible area gets its visible box as media, crop and trim box. After qpdf's run,
 * give_back_trim_boxes restores the page's own trim boxes from HeldBoxes. hold_pages_in_view first
 * makes a cheap qpdf pass, then writes an update of the page dictionaries. When the dictionaries
 * cannot be read, do not match page by page, or cannot take the update, hold_in_pdfium_copy
 * rewrites the whole file through PDFium instead. Both paths decide each page with
 * box_to_keep_in_view.
 */
#include "engine/overlays/boxes_in_view.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>

#include "engine/document_ops.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace {

// Edges within 0.01 of each other count as equal, so small rounding differences do not mark an
// unchanged page as needing a new box.
bool same_box(const PageBox& a, const PageBox& b) {
  auto near = [](float x, float y) { return std::fabs(x - y) <= 0.01f; };
  return near(a.l, b.l) && near(a.b, b.b) && near(a.r, b.r) && near(a.t, b.t);
}

// A missing entry, fewer than four items or a non-number gives nullopt. Corners are put in order,
// so [100 200 0 0] becomes l=0 b=0 r=100 t=200. A box of zero width or height is rejected.
std::optional<PageBox> box_of(QPDFPageObjectHelper& page, const char* key) {
  QPDFObjectHandle box = page.getAttribute(key, false);
  if (!box.isArray() || box.getArrayNItems() < 4) return std::nullopt;
  float v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle n = box.getArrayItem(i);
    if (!n.isNumber()) return std::nullopt;
    v[i] = static_cast<float>(n.getNumericValue());
  }
  const PageBox b{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                  std::max(v[1], v[3])};
  if (!(b.l < b.r && b.b < b.t)) return std::nullopt;
  return b;
}

// A quick look, as qpdf lists the pages, before the careful reading that an
// update needs (which reads every object of the file): most files have no
// page to change. A file qpdf cannot list the pages of is left as it is.
bool any_page_to_keep_in_view(const std::filesystem::path& pdf) {
  try {
    std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf);
    // A file qpdf cannot open is treated like one that throws below: no page to change.
    if (!q) return false;
    for (QPDFObjectHandle page : q->getAllPages()) {
      QPDFPageObjectHelper helper(page);
      const WrittenBoxes written{box_of(helper, "/MediaBox"), box_of(helper, "/CropBox"),
                                 box_of(helper, "/TrimBox")};
      if (box_to_keep_in_view(written)) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// A null getter gives nullopt. Otherwise the same ordering and emptiness rules as box_of apply, so
// both paths feed box_to_keep_in_view alike.
std::optional<PageBox> pdfium_box(pdfium::FPDF_PAGE page,
                                  pdfium::FPDF_BOOL (*get)(pdfium::FPDF_PAGE, float*, float*,
                                                           float*, float*)) {
  float l = 0, b = 0, r = 0, t = 0;
  if (!get || !get(page, &l, &b, &r, &t)) return std::nullopt;
  const PageBox box{std::min(l, r), std::min(b, t), std::max(l, r), std::max(b, t)};
  if (!(box.l < box.r && box.b < box.t)) return std::nullopt;
  return box;
}

// The pages' new boxes set by PDFium, which saves the whole file anew.
util::Result<HeldBoxes> hold_in_pdfium_copy(const std::filesystem::path& pdf) {
  HeldBoxes held;
  auto doc = open_pdf_file(pdf);
  if (!doc) return doc.error();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  const uint32_t n = page_count(doc.value());
  std::vector<BoxEntries> give_back(n);
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    // The lock is taken per page, and page is declared after it, so the page is closed before the
    // lock is released.
    pdfium::EngineLock lock(**binding);
    const pdfium::PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc.value(), static_cast<int>(i));
    if (!page) continue;
    const WrittenBoxes written = boxes_pdfium_reads(api, page.get());
    const std::optional<PageBox> v = box_to_keep_in_view(written);
    if (!v) continue;
    any = true;
    api.FPDFPage_SetMediaBox(page.get(), v->l, v->b, v->r, v->t);
    api.FPDFPage_SetCropBox(page.get(), v->l, v->b, v->r, v->t);
    if (written.trim) {
      api.FPDFPage_SetTrimBox(page.get(), v->l, v->b, v->r, v->t);
      // Every written trim box is kept here, even one already equal to the visible box.
      give_back[i] = {{"/TrimBox", *written.trim}};
    }
  }
  // No page changed: the file is left untouched and nothing is given back.
  if (!any) return held;
  util::WorkFiles files;
  const std::filesystem::path saved = files.make("pdf");
  if (auto s = save_pdf_file(doc.value(), saved); !s) return s.error();
  // The document is closed before its file is replaced by the saved copy.
  close_pdf_doc(doc.value());
  std::error_code ec;
  std::filesystem::rename(saved, pdf, ec);
  if (ec) return util::os_error(ec.value(), {}, pdf.parent_path());
  if (std::any_of(give_back.begin(), give_back.end(),
                  [](const BoxEntries& e) { return !e.empty(); }))
    held.give_back = std::move(give_back);
  return held;
}

}  // namespace

WrittenBoxes boxes_pdfium_reads(const pdfium::PdfiumApi& api, pdfium::FPDF_PAGE page) {
  return {pdfium_box(page, api.FPDFPage_GetMediaBox), pdfium_box(page, api.FPDFPage_GetCropBox),
          pdfium_box(page, api.FPDFPage_GetTrimBox)};
}

// Example: media 0 0 600 800 with crop 50 50 550 750 and no trim gives visible 50 50 550 750. The
// form is the crop, which differs from the media, so that box is returned. With crop equal to
// media and no trim, the result is nullopt.
std::optional<PageBox> box_to_keep_in_view(const WrittenBoxes& written) {
  // A page without a usable media box is left to the readers' own guesses.
  if (!written.media) return std::nullopt;
  const PageBox& media = *written.media;
  PageBox visible = media;
  if (written.crop) {
    const PageBox& c = *written.crop;
    visible = {std::max(c.l, media.l), std::max(c.b, media.b), std::min(c.r, media.r),
               std::min(c.t, media.t)};
    if (visible.l >= visible.r || visible.b >= visible.t) return std::nullopt;
  }
  // The box qpdf clips the page's content to: trim, else crop, else media.
  const PageBox& form = written.trim ? *written.trim : written.crop ? *written.crop : media;
  if (same_box(form, media) && same_box(visible, media)) return std::nullopt;
  return visible;
}

util::Result<HeldBoxes> hold_pages_in_view(const std::filesystem::path& pdf) {
  HeldBoxes held;
  if (!any_page_to_keep_in_view(pdf)) return held;
  std::optional<PageDictionaries> pages = read_page_dictionaries(pdf);
  if (!pages) return hold_in_pdfium_copy(pdf);
  const std::vector<WrittenBoxes> written = written_boxes(*pages);
  // When the box records and page shapes differ in count, the pages cannot be matched one to one.
  if (written.size() != shapes_read(*pages).size()) return hold_in_pdfium_copy(pdf);
  std::vector<BoxEntries> update(written.size());
  std::vector<BoxEntries> give_back(written.size());
  bool any = false;
  for (size_t i = 0; i < written.size(); ++i) {
    const std::optional<PageBox> visible = box_to_keep_in_view(written[i]);
    if (!visible) continue;
    any = true;
    update[i] = {{"/MediaBox", *visible}, {"/CropBox", *visible}};
    if (written[i].trim) {
      update[i].push_back({"/TrimBox", *visible});
      // A trim box already equal to the visible box needs no restoring.
      if (!same_box(*written[i].trim, *visible)) give_back[i] = {{"/TrimBox", *written[i].trim}};
    }
  }
  if (!any) return held;
  auto updated = update_page_boxes(pdf, *pages, shapes_read(*pages), update);
  if (!updated) return updated.error();
  // A false value means the file cannot take an update; the parsed dictionaries are dropped before
  // PDFium rewrites it.
  if (!updated.value()) {
    pages.reset();
    return hold_in_pdfium_copy(pdf);
  }
  // give_back stays empty unless some page has a trim box to restore, which give_back_trim_boxes
  // checks first.
  if (std::any_of(give_back.begin(), give_back.end(),
                  [](const BoxEntries& e) { return !e.empty(); }))
    held.give_back = std::move(give_back);
  return held;
}

util::Status give_back_trim_boxes(const std::filesystem::path& pdf, const HeldBoxes& held) {
  if (held.give_back.empty()) return util::Ok{};
  std::optional<PageDictionaries> pages = read_page_dictionaries(pdf);
  // An unreadable file or a different page count only logs a line and still succeeds, leaving the
  // visible box as trim box.
  if (!pages || shapes_read(*pages).size() != held.give_back.size()) {
    util::append_log("疊加後無法還原頁面的裁切框（TrimBox）");
    return util::Ok{};
  }
  // An error is passed on, but a false value (no update possible) still returns Ok.
  auto updated = update_page_boxes(pdf, *pages, shapes_read(*pages), held.give_back);
  if (!updated) return updated.error();
  return util::Ok{};
}

}  // namespace engine
