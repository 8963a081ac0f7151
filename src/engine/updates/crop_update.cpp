/*
 * Writes new page boxes as an update appended to the file, using qpdf's library.
 * read_page_dictionaries opens the file, refuses it on encryption, refused pages, damage or any
 * qpdf warning, and keeps each page's object together with the shape its boxes give.
 * update_page_boxes then checks those shapes against what PDFium showed, shallow-copies each
 * changed page dictionary with new box arrays, and hands their text to append_replacing_update. A
 * mismatch or exception logs a reason and returns false, so the caller can write the crop another
 * way.
 */
#include "engine/updates/crop_update.h"

#include <qpdf/QPDFObjGen.hh>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "engine/pipeline_plan.h"
#include "engine/qpdf/file_input.h"
#include "engine/qpdf/qpdf_page_reading.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"

namespace engine {

// The QPDF object is kept beside the page handles it produced, so the file stays open for as long
// as those handles are used.
struct PageDictionaries::Read {
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFObjectHandle> pages;
  std::vector<ShownPage> shapes;  // each page's size and turn as its boxes give them
};

PageDictionaries::PageDictionaries(std::unique_ptr<Read> read) : read_(std::move(read)) {}
// Defined here, where Read is complete, because a unique_ptr to an incomplete type cannot be
// destroyed in the header.
PageDictionaries::PageDictionaries(PageDictionaries&&) noexcept = default;
PageDictionaries& PageDictionaries::operator=(PageDictionaries&&) noexcept = default;
PageDictionaries::~PageDictionaries() = default;

namespace {

// Work allowed per page dictionary: values looked at and the depth of
// nesting followed. A page past either takes the other road.

void log_other_road(const std::string& why) { util::append_log("裁切不以增量更新寫入：" + why); }

// A rect with zero or negative width or height counts as empty, and the default is empty.
struct Rect {
  double l = 0, b = 0, r = 0, t = 0;
  bool empty() const { return l >= r || b >= t; }
};

// A box as PDFium reads one: four numbers, put in order; else empty.
Rect rect_of(QPDFObjectHandle box) {
  // Items past the fourth are ignored; a short array or a non-number makes the box empty, so
  // callers fall back.
  if (!box.isArray() || box.getArrayNItems() < 4) return {};
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle n = box.getArrayItem(i);
    if (!n.isNumber()) return {};
    v[i] = n.getNumericValue();
  }
  // Corners are ordered, so [612 792 0 0] becomes l=0, b=0, r=612, t=792.
  return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The size and turn the page's inherited boxes and /Rotate give it, worked
// out as PDFium does: no usable media box is US Letter, the crop box is cut
// to the media box (nothing left: 0 x 0), /Rotate is counted in whole
// quarters.
ShownPage shape_of(QPDFObjectHandle page) {
  QPDFPageObjectHelper helper(page);
  Rect media = rect_of(helper.getAttribute("/MediaBox", false));
  if (media.empty()) media = {0, 0, 612, 792};
  Rect box = rect_of(helper.getAttribute("/CropBox", false));
  if (box.empty()) {
    box = media;
  } else {
    // The crop box is intersected with the media box: [-10 -10 700 900] on a 612 x 792 media box
    // gives 0 0 612 792.
    box = {std::max(box.l, media.l), std::max(box.b, media.b), std::min(box.r, media.r),
           std::min(box.t, media.t)};
    if (box.l > box.r || box.b > box.t) box = {};
  }
  QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
  long long degrees = 0;
  if (rotate.isInteger())
    degrees = rotate.getIntValue();
  else if (rotate.isReal() && std::abs(rotate.getNumericValue()) < 1e9)
    degrees = static_cast<long long>(rotate.getNumericValue());
  // Quarters always lie in 0 to 3: -90 gives (-1 + 4) % 4 = 3, 450 gives 1, and 45 gives 0.
  const int quarters = static_cast<int>(((degrees / 90) % 4 + 4) % 4);
  const auto w = static_cast<float>(box.r - box.l), h = static_cast<float>(box.t - box.b);
  // Odd turns swap the sides, so a 612 x 792 page with /Rotate 90 shows as 792 x 612.
  return quarters % 2 ? ShownPage{h, w, quarters} : ShownPage{w, h, quarters};
}

bool same_shape(const ShownPage& a, const ShownPage& b) {
  auto near = [](float x, float y) {
    // The tolerance is the larger of 0.01 points or 1e-5 of the larger value: at 612 points it is
    // 0.01, at 5000 points it is 0.05.
    return std::abs(x - y) <= std::max(0.01f, 1e-5f * std::max(std::abs(x), std::abs(y)));
  };
  return a.quarter_turns == b.quarter_turns && near(a.width, b.width) && near(a.height, b.height);
}

// The box as a PDF array of reals with at most four decimals, never in
// exponent form.
QPDFObjectHandle box_array(const PageBox& box) {
  auto real = [](float v) {
    // Rounds to four decimals, so 12.345678 becomes 12.3457; adding 0.0 turns -0.0 into 0.0.
    double rounded = std::round(static_cast<double>(v) * 1e4) / 1e4 + 0.0;  // no "-0"
    return QPDFObjectHandle::newReal(rounded, 4, true);
  };
  return QPDFObjectHandle::newArray({real(box.l), real(box.b), real(box.r), real(box.t)});
}

}  // namespace

std::optional<PageDictionaries> read_page_dictionaries(const std::filesystem::path& pdf) {
  try {
    auto read = std::make_unique<PageDictionaries::Read>();
    std::string why;
    read->pdf = pdf_structure::open_qpdf_file(pdf, &why);
    if (!read->pdf) {
      log_other_road(why);
      return std::nullopt;
    }
    QPDF& q = *read->pdf;
    // An encrypted file is refused without a log entry, unlike the other cases.
    if (q.isEncrypted()) return std::nullopt;
    read->pages = q.getAllPages();
    // An empty text means every page is accepted; otherwise the text is the reason logged.
    if (auto refused = pages_refused(q, read->pages); !refused.empty()) {
      log_other_road(refused);
      return std::nullopt;
    }
    for (const QPDFObjectHandle& page : read->pages) read->shapes.push_back(shape_of(page));
    if (auto damaged = damage_anywhere(q, std::make_shared<FileWindowInput>(pdf));
        !damaged.empty()) {
      log_other_road(damaged);
      return std::nullopt;
    }
    // Any warning collected while opening or scanning refuses the file; only the first one is
    // logged.
    if (q.anyWarnings()) {
      log_other_road(q.getWarnings().front().what());
      return std::nullopt;
    }
    return PageDictionaries(std::move(read));
  } catch (const std::exception& e) {
    log_other_road(e.what());
  }
  return std::nullopt;
}

std::vector<WrittenBoxes> written_boxes(const PageDictionaries& pages) {
  std::vector<WrittenBoxes> out;
  auto box = [](QPDFPageObjectHelper& helper, const char* key) -> std::optional<PageBox> {
    const Rect r = rect_of(helper.getAttribute(key, false));
    if (r.empty()) return std::nullopt;
    return PageBox{static_cast<float>(r.l), static_cast<float>(r.b), static_cast<float>(r.r),
                   static_cast<float>(r.t)};
  };
  try {
    for (const QPDFObjectHandle& page : pages.read().pages) {
      QPDFPageObjectHelper helper(page);
      out.push_back({box(helper, "/MediaBox"), box(helper, "/CropBox"), box(helper, "/TrimBox")});
    }
  } catch (const std::exception& e) {
    log_other_road(e.what());
    return {};
  }
  return out;
}

const std::vector<ShownPage>& shapes_read(const PageDictionaries& pages) {
  return pages.read().shapes;
}

util::Result<bool> crop_by_update(const std::filesystem::path& pdf, const PageDictionaries& pages,
                                  const std::vector<ShownPage>& shown,
                                  const std::vector<std::optional<PageBox>>& boxes) {
  // A page whose box is nullopt keeps an empty entry list, which update_page_boxes skips; a
  // cropped page gets the same box as both its media box and its crop box.
  std::vector<BoxEntries> entries(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]) entries[i] = {{"/MediaBox", *boxes[i]}, {"/CropBox", *boxes[i]}};
  return update_page_boxes(pdf, pages, shown, entries);
}

util::Result<bool> update_page_boxes(const std::filesystem::path& pdf,
                                     const PageDictionaries& pages,
                                     const std::vector<ShownPage>& shown,
                                     const std::vector<BoxEntries>& boxes) {
  PageDictionaries::Read& read = pages.read();
  const size_t n = read.pages.size();
  // Each vector must have one entry per page qpdf read, or the indexes would pair boxes with the
  // wrong pages.
  if (boxes.size() != n || shown.size() != n) {
    log_other_road("qpdf 與 PDFium 讀到的頁數不同");
    return false;
  }
  // Compares the shapes worked out when the file was read against PDFium's, page by page.
  for (size_t i = 0; i < n; ++i)
    if (!same_shape(read.shapes[i], shown[i])) {
      log_other_road("第 " + std::to_string(i + 1) + " 頁在 qpdf 與 PDFium 的大小或方向不同");
      return false;
    }
  std::optional<UpdateEnd> end = open_update_end(pdf, *read.pdf, "裁切不以增量更新寫入：");
  // A failure here has already been logged with the prefix given.
  if (!end) return false;
  std::vector<PdfUpdateObject> update;
  std::set<QPDFObjGen> written;  // a page the tree lists twice is written once
  try {
    for (size_t i = 0; i < n; ++i) {
      const QPDFObjGen og = read.pages[i].getObjGen();
      if (boxes[i].empty() || !written.insert(og).second) continue;
      // Replacing keys on a shallow copy leaves the dictionary qpdf holds unchanged, while the
      // nested values keep their references when unparsed.
      QPDFObjectHandle page = read.pages[i].shallowCopy();
      for (const auto& [key, box] : boxes[i]) page.replaceKey(key, box_array(box));
      update.push_back(
          {static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()), page.unparse()});
    }
    // A warning raised while unparsing refuses the update before anything is written.
    if (read.pdf->anyWarnings()) return false;
  } catch (const std::exception& e) {
    log_other_road(e.what());
    return false;
  }
  // Each page's number and generation mark its text as replacing the original object in the
  // appended update.
  return append_replacing_update(*end, update);
}

}  // namespace engine
