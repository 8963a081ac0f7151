#include "engine/page_guards.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pdfium/pdfium_api.h"
#include "platform/file_ops.h"

namespace engine {
namespace fs = std::filesystem;
using pdfium::EngineLock;
using pdfium::PdfiumApi;

namespace {

std::string page_message(uint32_t index, const char* what) {
  return "第 " + std::to_string(static_cast<uint64_t>(index) + 1) + " 頁" + what;
}

bool usable_side(float v) { return std::isfinite(v) && v >= kMinSheetPageSide; }

// Runs fix on every page in turn, each under its own engine lock so other
// documents are not held up for the whole walk; a page that does not load is
// reported as damaged. A page `skip` answers true for (given the document
// and the page's index) is not loaded at all. Stops at the first failure,
// or when `abandon` says (with an error of no text).
template <typename Fix, typename Skip>
util::Status fix_every_page(PdfDoc& doc, const std::function<bool()>& abandon, Fix fix, Skip skip) {
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  int count = 0;
  {
    EngineLock lock(**binding);
    count = doc.handle() ? lock.api().FPDF_GetPageCount(doc.handle()) : 0;
  }
  for (int i = 0; i < count; ++i) {
    if (abandon && abandon()) return util::Error{};
    EngineLock lock(**binding);
    if (skip(lock.api(), doc.handle(), i)) continue;
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, i);
    if (!page) return util::make_error(page_message(static_cast<uint32_t>(i), "損壞"));
    if (util::Status fixed = fix(lock.api(), page.get(), static_cast<uint32_t>(i)); !fixed)
      return fixed;
  }
  return util::Ok{};
}

template <typename Fix>
util::Status fix_every_page(PdfDoc& doc, const std::function<bool()>& abandon, Fix fix) {
  return fix_every_page(doc, abandon, fix, [](const PdfiumApi&, auto*, int) { return false; });
}

// Whether the page has an annotation of a kind PDFium draws from an
// appearance of its own making, without an appearance in the file.
bool lacks_made_appearance(const PdfiumApi& api, pdfium::FPDF_PAGE page) {
  const int count = api.FPDFPage_GetAnnotCount(page);
  for (int k = 0; k < count; ++k) {
    pdfium::FPDF_ANNOTATION annot = api.FPDFPage_GetAnnot(page, k);
    if (!annot) continue;
    const int kind = api.FPDFAnnot_GetSubtype(annot);
    const bool made = kind == pdfium::kAnnotText || kind == pdfium::kAnnotLine ||
                      kind == pdfium::kAnnotSquare || kind == pdfium::kAnnotCircle ||
                      kind == pdfium::kAnnotHighlight || kind == pdfium::kAnnotUnderline ||
                      kind == pdfium::kAnnotSquiggly || kind == pdfium::kAnnotStrikeOut ||
                      kind == pdfium::kAnnotInk;
    const bool lacks = made && !api.FPDFAnnot_HasKey(annot, "AP");
    api.FPDFPage_CloseAnnot(annot);
    if (lacks) return true;
  }
  return false;
}

// PDFium makes the missing appearances of a page's annotations when it
// lists them for drawing: one pixel drawn with the annotations does it.
bool make_page_appearances(const PdfiumApi& api, pdfium::FPDF_PAGE page) {
  if (api.FPDFPage_GetAnnotCount(page) <= 0 || !lacks_made_appearance(api, page)) return false;
  uint32_t pixel = 0xFFFFFFFF;
  pdfium::FPDF_BITMAP bitmap = api.FPDFBitmap_CreateEx(1, 1, pdfium::kBitmapBgrx, &pixel, 4);
  if (!bitmap) return false;
  api.FPDF_RenderPageBitmap(bitmap, page, 0, 0, 1, 1, 0, pdfium::kFpdfAnnot);
  api.FPDFBitmap_Destroy(bitmap);
  return true;
}

// Whether the page carries form fields (widgets).
bool has_widgets(const PdfiumApi& api, pdfium::FPDF_PAGE page) {
  const int count = api.FPDFPage_GetAnnotCount(page);
  for (int k = 0; k < count; ++k) {
    pdfium::FPDF_ANNOTATION annot = api.FPDFPage_GetAnnot(page, k);
    if (!annot) continue;
    const bool widget = api.FPDFAnnot_GetSubtype(annot) == pdfium::kAnnotWidget;
    api.FPDFPage_CloseAnnot(annot);
    if (widget) return true;
  }
  return false;
}

// Sets each polygon's appearance on the page, where the annotation at
// that place is still a polygon or polyline without one.
bool set_polygon_appearances(const PdfiumApi& api, pdfium::FPDF_PAGE page, int page_index,
                             const PolygonAppearances& polygons) {
  bool set = false;
  for (auto it = polygons.lower_bound({page_index, 0});
       it != polygons.end() && it->first.first == page_index; ++it) {
    pdfium::FPDF_ANNOTATION annot = api.FPDFPage_GetAnnot(page, it->first.second);
    if (!annot) continue;
    const int kind = api.FPDFAnnot_GetSubtype(annot);
    if ((kind == pdfium::kAnnotPolygon || kind == pdfium::kAnnotPolyLine) &&
        !api.FPDFAnnot_HasKey(annot, "AP")) {
      const std::u16string text(it->second.begin(), it->second.end());
      set = api.FPDFAnnot_SetAP(annot, pdfium::kAppearanceNormal,
                                reinterpret_cast<const unsigned short*>(text.c_str())) ||
            set;
    }
    api.FPDFPage_CloseAnnot(annot);
  }
  return set;
}

}  // namespace

bool make_annotation_appearances(PdfDoc& doc, const AppearancesToMake& wanted) {
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding || !doc.handle()) return false;
  int count = 0;
  bool form = false;
  {
    EngineLock lock(**binding);
    count = lock.api().FPDF_GetPageCount(doc.handle());
    form = lock.api().FPDF_GetFormType(doc.handle()) != pdfium::kFormTypeNone;
  }
  bool made = false;
  std::vector<int> with_fields;
  for (int i = 0; i < count; ++i) {
    EngineLock lock(**binding);
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, i);
    if (!page || lock.api().FPDFPage_GetAnnotCount(page.get()) <= 0) continue;
    made = make_page_appearances(lock.api(), page.get()) || made;
    made = set_polygon_appearances(lock.api(), page.get(), i, wanted.polygons) || made;
    const bool named = !wanted.field_pages || std::binary_search(wanted.field_pages->begin(),
                                                                 wanted.field_pages->end(), i);
    if (form && named && has_widgets(lock.api(), page.get())) with_fields.push_back(i);
  }
  // The window draws form fields as PDFium's form layer shows them, which
  // makes the appearance of a field that has none from its frame,
  // background and value.
  if (!with_fields.empty()) {
    pdfium::make_form_field_appearances(doc, with_fields);
    made = true;
  }
  return made;
}

bool has_annotations(const PdfDoc& doc) {
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding || !doc.handle()) return false;
  int count = 0;
  {
    EngineLock lock(**binding);
    count = lock.api().FPDF_GetPageCount(doc.handle());
  }
  for (int i = 0; i < count; ++i) {
    EngineLock lock(**binding);
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, i);
    if (page && lock.api().FPDFPage_GetAnnotCount(page.get()) > 0) return true;
  }
  return false;
}

util::Status flatten_annotations(PdfDoc& doc) {
  return fix_every_page(doc, {}, [](const PdfiumApi& api, auto* page, uint32_t i) -> util::Status {
    if (api.FPDFPage_GetAnnotCount(page) <= 0) return util::Ok{};
    make_page_appearances(api, page);
    if (api.FPDFPage_Flatten(page, pdfium::kFlattenNormalDisplay) == pdfium::kFlattenFail)
      return util::make_error(page_message(i, "的註解無法併入頁面"));
    return util::Ok{};
  });
}

util::Status give_pages_usable_size(PdfDoc& doc, const std::function<bool()>& abandon) {
  // The size from the page's dictionary alone: loading the page would parse
  // its content, which the sheets do once more anyway.
  const auto sized_in_its_dictionary = [](const PdfiumApi& api, auto* handle, int i) {
    pdfium::FS_SIZEF size{};
    return api.FPDF_GetPageSizeByIndexF(handle, i, &size) && usable_side(size.width) &&
           usable_side(size.height);
  };
  return fix_every_page(
      doc, abandon,
      [](const PdfiumApi& api, auto* page, uint32_t i) -> util::Status {
        if (usable_side(api.FPDF_GetPageWidthF(page)) && usable_side(api.FPDF_GetPageHeightF(page)))
          return util::Ok{};
        float l = 0, b = 0, r = 0, t = 0;
        const bool has_media = api.FPDFPage_GetMediaBox(page, &l, &b, &r, &t) != 0;
        if (!has_media || !usable_side(std::fabs(r - l)) || !usable_side(std::fabs(t - b)))
          return util::make_error(page_message(i, "沒有可顯示的範圍，無法併頁"));
        api.FPDFPage_SetCropBox(page, std::fmin(l, r), std::fmin(b, t), std::fmax(l, r),
                                std::fmax(b, t));
        return util::Ok{};
      },
      sized_in_its_dictionary);
}

std::optional<uint32_t> file_page_count(const fs::path& path, const std::string& password) {
  auto bytes = platform::read_file(path);
  if (!bytes) return 0u;
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return std::nullopt;
  EngineLock lock(**binding);
  const PdfiumApi& api = lock.api();
  const std::string& data = bytes.value();
  pdfium::FPDF_DOCUMENT handle = api.FPDF_LoadMemDocument64(
      data.data(), data.size(), password.empty() ? nullptr : password.c_str());
  if (!handle) {
    if (api.FPDF_GetLastError() == pdfium::kFpdfErrPassword) return std::nullopt;
    return 0u;
  }
  const int count = api.FPDF_GetPageCount(handle);
  api.FPDF_CloseDocument(handle);
  return count < 0 ? 0u : static_cast<uint32_t>(count);
}

}  // namespace engine
