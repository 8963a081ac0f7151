#include "engine/colour/colour_file.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/colour/annotation_entries.h"
#include "engine/colour/background_removal.h"
#include "engine/colour/colour.h"
#include "engine/colour/colour_spaces.h"
#include "engine/colour/field_colours.h"
#include "engine/colour/gray_annotation_facts.h"
#include "engine/colour/gray_by_content.h"
#include "engine/colour/gray_pictures.h"
#include "engine/colour/gray_update.h"
#include "engine/colour/rewrite_losses.h"
#include "engine/colour/small_doc_rewrite.h"
#include "engine/document_ops.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/object_copies.h"
#include "engine/qpdf/qpdf_page_reading.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/qpdf/qpdf_streams.h"
#include "engine/written_copies.h"
#include "pdfium/form_tree.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

// Pages per small document of the object rewrite: few enough that
// regenerating each of them costs little, enough to share their fonts.
constexpr size_t kPagesPerSmallDoc = 8;
constexpr int kRebuildDpi = 200;
// A whole write holds every object of the file in memory at once (some
// 5 KB each): from this many on, gray alone is written as an update.
constexpr size_t kManyObjects = 100000;

std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// ---- the rebuild ----

// The pages with a widget whose appearance is not known to be gray (or
// that has none: a viewer then makes one from the field's colours).
std::vector<int> widgets_not_gray(const std::vector<Handle>& pages,
                                  const std::set<QPDFObjGen>& gray_appearances) {
  std::vector<int> out;
  size_t budget = kMaxAppearanceEntries;
  for (size_t p = 0; p < pages.size(); ++p) {
    bool sure = true;
    try {
      auto annots = annotations_of(pages[p]);
      sure = annots.has_value();
      for (size_t i = 0; sure && i < annots->size(); ++i) {
        Handle a = (*annots)[i];
        if (!a.isDictionary() || name_of(a.getKey("/Subtype")) != "/Widget") continue;
        std::vector<QPDFObjGen> streams;
        sure = a.hasKey("/AP") && appearance_streams(a, streams, budget);
        for (const QPDFObjGen& og : streams) sure = sure && gray_appearances.count(og) > 0;
      }
    } catch (const std::exception&) {
      sure = false;
    }
    if (!sure) out.push_back(static_cast<int>(p));
  }
  return out;
}

// Whether PDFium's drawing leaves the document's form layer out
// (form_tree.h).
bool form_layer_left_out(QPDF& pdf) {
  try {
    return pdfium::check_form_field_tree(pdf).verdict != pdfium::FormTreeCheck::Verdict::kSound;
  } catch (const std::exception&) {
    return true;
  }
}

// CalGray spaces of the pages' resources named DeviceGray (colour_spaces.h).
void device_gray_spaces(const std::vector<Handle>& pages) {
  std::set<QPDFObjGen> seen;
  for (Handle page : pages) {
    try {
      make_cal_gray_device_gray(QPDFPageObjectHelper(page).getAttribute("/Resources", false), seen);
    } catch (const std::exception&) {
    }
  }
}

// Content parts the file does not hold left out, as PDFium draws the pages
// (qpdf_page_reading.h).
void absent_parts_left_out(QPDF& pdf, const std::vector<Handle>& pages) {
  const std::set<QPDFObjGen> held = held_objects(pdf);
  for (Handle page : pages) {
    try {
      drop_absent_content_parts(page, held);
    } catch (const std::exception&) {
    }
  }
}

// Every annotation's own colours made gray (annotation_entries.h).
void gray_annotations(const std::vector<Handle>& pages) {
  for (Handle page : pages) {
    try {
      if (auto annots = annotations_of(page))
        for (Handle a : *annots) gray_annotation_colours(a);
    } catch (const std::exception&) {
    }
  }
}

// `out`: a copy of `input` with the stage's edits appended as an update
// (gray_update.h). False where the file cannot take one: `out` is then to
// be written whole.
util::Result<bool> gray_by_update(QPDF& pdf, const fs::path& input, const fs::path& out,
                                  const ObjectsBefore& before, const AnnotationFacts& annotations,
                                  const std::set<QPDFObjGen>& replaced) {
  auto found = before.changed(pdf);
  if (!found) return false;
  std::set<QPDFObjGen> both(found->begin(), found->end());
  both.insert(replaced.begin(), replaced.end());
  const std::vector<QPDFObjGen> changed(both.begin(), both.end());
  std::error_code ec;
  if (!fs::copy_file(input, out, fs::copy_options::overwrite_existing, ec)) return false;
  auto appended = append_gray_update(pdf, out, changed, annotations.grayed);
  if (!appended || !appended.value()) fs::remove(out, ec);
  return appended;
}

struct Opened {
  std::unique_ptr<QPDF> pdf;
  std::vector<Handle> pages;
};

std::optional<Opened> open_with_pages(const fs::path& path, std::string& why) {
  Opened o;
  o.pdf = pdf_structure::open_qpdf_file(path, &why);
  if (!o.pdf) return std::nullopt;
  try {
    o.pages = o.pdf->getAllPages();
  } catch (const std::exception& e) {
    why = e.what();
    return std::nullopt;
  }
  if (o.pages.empty()) return std::nullopt;
  return o;
}

// The stage on a file qpdf opened. `unreadable`: what qpdf wrote of a
// file it repaired does not open again.
util::Status change_opened(Opened& opened, fs::path input, const fs::path& out, bool gray,
                           bool remove_background, ColourFileWork& counts, bool& unreadable,
                           util::WorkFiles& files) {
  QPDF& pdf = *opened.pdf;
  std::vector<Handle>& pages = opened.pages;
  const size_t n = pages.size();
  counts = ColourFileWork{};
  counts.pages = n;

  std::vector<bool> look(n, false);
  std::vector<int> left;
  std::set<QPDFObjGen> gray_appearances;
  std::set<QPDFObjGen> replaced;  // streams whose data the edit replaced
  // Gray alone on a file of many objects may end in an update of the
  // file: its annotations are then read each alone, and what the pages
  // reach is noted before any edit.
  std::optional<AnnotationFacts> annotations;
  ObjectsBefore before;
  bool by_update = false;
  if (gray && !remove_background && pdf.getXRefTable().size() >= kManyObjects) {
    annotations = read_annotation_facts(pdf, input, pages);
    by_update = annotations && before.note(pdf, pages, annotations->appearances);
  }
  absent_parts_left_out(pdf, pages);
  if (remove_background) {
    counts.by_content = remove_page_backgrounds(pdf, pages);
    // Pages made pictures show the pages without their backgrounds.
    if (gray && counts.by_content > 0) {
      input = files.make("pdf");
      if (auto written = write_qpdf_file(pdf, input); !written) return written;
    }
  }
  if (gray) device_gray_spaces(pages);
  if (gray) {
    ContentEdit edit = gray_by_content(pdf, pages, look, annotations ? &*annotations : nullptr);
    left = std::move(edit.left);
    counts.by_content = edit.edited;
    gray_appearances = std::move(edit.gray_appearances);
    replaced = std::move(edit.replaced);
  }
  std::vector<int> rebuild;
  // A page the rewrite would lose marks of keeps them: it becomes a
  // picture.
  std::vector<int> rewritten;
  for (int p : left) {
    if (!rewrite_loses_marks(pages[static_cast<size_t>(p)]))
      rewritten.push_back(p);
    else
      rebuild.push_back(p);
  }
  CopiedStreams copied;
  for (size_t from = 0; from < rewritten.size(); from += kPagesPerSmallDoc) {
    const std::vector<int> few(
        rewritten.begin() + static_cast<ptrdiff_t>(from),
        rewritten.begin() +
            static_cast<ptrdiff_t>(std::min(rewritten.size(), from + kPagesPerSmallDoc)));
    auto marked = rewrite_in_small_document(pdf, pages, few, copied);
    if (!marked) return marked.error();
    rebuild.insert(rebuild.end(), marked->begin(), marked->end());
    for (int p : few) look[static_cast<size_t>(p)] = true;
  }
  counts.by_objects = rewritten.size();
  std::sort(rebuild.begin(), rebuild.end());
  if (!gray) rebuild.clear();
  // Annotations read alone were made gray then (a file without widgets
  // or fields).
  if (gray && !annotations) {
    // Where PDFium leaves the form layer out, the check's drawing shows no
    // widget: a page with one not known to be gray becomes a picture.
    std::vector<int> unsure = widgets_not_gray(pages, gray_appearances);
    if (!unsure.empty() && form_layer_left_out(pdf)) {
      std::vector<int> both;
      std::set_union(rebuild.begin(), rebuild.end(), unsure.begin(), unsure.end(),
                     std::back_inserter(both));
      rebuild = std::move(both);
    }
    gray_annotations(pages);
    gray_field_texts(pdf, pages);
  }

  bool updated = false;
  if (by_update && rewritten.empty() && rebuild.empty()) {
    auto appended = gray_by_update(pdf, input, out, before, *annotations, replaced);
    if (!appended) return appended.error();
    updated = appended.value();
  }
  if (!updated) {
    // The annotations read alone are made gray in the document, as
    // elsewhere.
    if (annotations) gray_annotations(pages);
    if (auto written = write_qpdf_file(pdf, out); !written) return written;
  }
  const bool any_look = gray && std::find(look.begin(), look.end(), true) != look.end();
  if (any_look || !rebuild.empty()) {
    auto doc = open_pdf_file(out);
    if (!doc) return doc.error();
    if (page_count(doc.value()) != n) {
      unreadable = true;
      return util::make_error(pages_lost_text(n, page_count(doc.value())));
    }
    for (size_t p = 0; p < n; ++p) {
      if (!look[p] || std::binary_search(rebuild.begin(), rebuild.end(), static_cast<int>(p)))
        continue;
      ++counts.drawn;
      if (page_has_colour(doc.value(), static_cast<int>(p))) {
        rebuild.insert(std::upper_bound(rebuild.begin(), rebuild.end(), static_cast<int>(p)),
                       static_cast<int>(p));
      }
    }
    close_pdf_doc(doc.value());
  }
  if (!rebuild.empty()) {
    // The document is written whole after all: the annotations read alone
    // are made gray in it too.
    if (updated && annotations) gray_annotations(pages);
    // The pictures show the pages as the window does: drawn from the file
    // as it came.
    auto doc = open_pdf_file(input);
    if (!doc) return doc.error();
    if (page_count(doc.value()) != n)
      return util::make_error(pages_lost_text(n, page_count(doc.value())));
    size_t budget = kMaxAppearanceEntries;
    for (int p : rebuild) {
      Handle page = pages[static_cast<size_t>(p)];
      std::vector<bool> kept;
      try {
        if (auto annots = annotations_of(page))
          kept = annotations_kept(*annots, gray_appearances, budget);
      } catch (const std::exception&) {
        kept.clear();
      }
      auto picture = gray_picture_of_page(doc.value(), p, kRebuildDpi, kept);
      if (!picture) return picture.error();
      try {
        replace_by_picture(pdf, page, picture.value(), page_size(doc.value(), p), kept);
      } catch (const std::exception& e) {
        util::append_log(std::string("灰階：無法換成圖片：") + e.what());
        return util::make_error(kRebuildFailedText);
      }
    }
    counts.rebuilt = rebuild.size();
    close_pdf_doc(doc.value());
    if (auto written = write_qpdf_file(pdf, out); !written) return written;
  }
  // What qpdf writes of a file it had to repair may not open again.
  if (pdf.anyWarnings())
    if (auto checked = check_qpdf_output(out, static_cast<uint32_t>(n)); !checked) {
      unreadable = true;
      return checked;
    }
  return util::Ok{};
}

}  // namespace

util::Status change_file_colours(util::WorkFiles& files, const fs::path& in, const fs::path& out,
                                 bool gray, bool remove_background, ColourFileWork* work) {
  ColourFileWork counts;
  std::string why;
  std::optional<util::Status> first;
  fs::path input = in;
  // The pages as the window shows them: a tree qpdf reads otherwise (one
  // that loops or refers to itself) is read from PDFium's copies.
  const std::optional<uint32_t> shown = file_page_count(in);
  for (std::optional<WrittenCopy> kind :
       {std::optional<WrittenCopy>(), std::optional(WrittenCopy::kSaved),
        std::optional(WrittenCopy::kPagesOnly)}) {
    if (kind) {
      util::append_log("色彩：qpdf 無法處理，改用 PDFium 的副本：" + first->error().text);
      // Its failure (a full disk among them) ends the stage.
      auto copy = pdfium_written_copy(files, in, *kind);
      if (!copy) return copy.error();
      input = copy.value();
    }
    if (!kind && qpdf_misses_page_objects(input)) {
      first = util::make_error("頁面用到 qpdf 找不到的物件");
      continue;
    }
    auto opened = open_with_pages(input, why);
    if (!opened) {
      if (!first) first = util::make_error(std::string(kQpdfFailedPrefix) + why);
      continue;
    }
    if (shown && *shown > 0 && opened->pages.size() != *shown) {
      if (!first)
        first =
            util::make_error(pages_lost_text(*shown, static_cast<uint32_t>(opened->pages.size())));
      continue;
    }
    bool unreadable = false;
    util::Status done =
        change_opened(*opened, input, out, gray, remove_background, counts, unreadable, files);
    if (done || !unreadable) {
      if (done && work) *work = counts;
      return done;
    }
    if (!first) first = done;
  }
  return *first;
}

}  // namespace engine
