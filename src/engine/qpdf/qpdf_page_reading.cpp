#include "engine/qpdf/qpdf_page_reading.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "engine/qpdf/object_walk.h"
#include "engine/qpdf/unkept_objects.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// Work allowed per page dictionary: values looked at and the depth of
// nesting followed. A page past either is refused.
constexpr size_t kValuesPerPage = 4096;
constexpr int kDepth = 32;

// Whether the direct part of a dictionary or array names only objects
// qpdf finds where qpdf's text of it would leave a missing one out: a
// dictionary's entries (PDF reads an entry whose object is missing as no
// entry, and qpdf writes it so). `budget` counts the values looked at.
bool names_found_objects(QPDFObjectHandle container, ObjectWalk& walk, size_t& budget) {
  ObjectWalk::Step step(walk, container);
  if (!step) return false;
  const bool dictionary = container.isDictionary();
  std::vector<QPDFObjectHandle> items;
  if (dictionary)
    for (auto [key, item] : container.getDictAsMap()) items.push_back(item);
  else if (container.isArray() && container.getArrayNItems() <= static_cast<int>(budget))
    items = container.getArrayAsVector();
  else if (container.isArray())
    return false;
  for (QPDFObjectHandle item : items) {
    if (budget-- == 0) return false;
    if (item.isIndirect()) {
      if (dictionary && item.isNull()) return false;
    } else if (item.isDictionary() || item.isArray()) {
      if (!names_found_objects(item, walk, budget)) return false;
    }
  }
  return true;
}

// A page's content is a stream or an array of streams, each found; or none.
bool content_found(QPDFObjectHandle page) {
  auto map = page.getDictAsMap();
  auto it = map.find("/Contents");
  if (it == map.end() || it->second.isDirectNull()) return true;
  QPDFObjectHandle contents = it->second;
  if (contents.isStream()) return true;
  if (!contents.isArray() || contents.getArrayNItems() > static_cast<int>(kValuesPerPage))
    return false;
  for (QPDFObjectHandle part : contents.getArrayAsVector())
    if (!part.isStream()) return false;
  return true;
}

}  // namespace

std::set<QPDFObjGen> held_objects(QPDF& pdf) {
  std::set<QPDFObjGen> out;
  for (const auto& [og, entry] : pdf.getXRefTable()) out.insert(og);
  return out;
}

bool drop_absent_content_parts(QPDFObjectHandle page, const std::set<QPDFObjGen>& held) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (!contents.isArray() || contents.getArrayNItems() > static_cast<int>(kValuesPerPage))
    return false;
  bool dropped = false;
  for (int i = contents.getArrayNItems() - 1; i >= 0; --i) {
    QPDFObjectHandle part = contents.getArrayItem(i);
    if (part.isIndirect() && part.isNull() && !held.count(part.getObjGen())) {
      contents.eraseItem(i);
      dropped = true;
    }
  }
  return dropped;
}

// Why the pages are no ground for an update; empty when they are.
std::string pages_refused(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages) {
  std::set<QPDFObjGen> listed;
  for (const auto& [og, entry] : pdf.getXRefTable()) listed.insert(og);
  std::set<QPDFObjGen> seen;
  for (size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i];
    const std::string where = "第 " + std::to_string(i + 1) + " 頁";
    // Only an object of the file's own can be replaced.
    if (!page.isIndirect() || !listed.count(page.getObjGen()) || !page.isDictionary())
      return where + "不是頁面樹自己的物件";
    if (!seen.insert(page.getObjGen()).second) continue;  // listed twice: read once
    size_t budget = kValuesPerPage;
    ObjectWalk walk(kDepth + 1);
    if (!names_found_objects(page, walk, budget) || !content_found(page))
      return where + "參照了 qpdf 找不到的物件";
  }
  return {};
}

// Every object the cross-reference data lists, read as qpdf reads it: an
// update keeps whatever damage the file has, and a damage the pages do not
// lead to (a page count given as a stream whose length names itself) still
// makes other readers find no pages where PDFium's rewrite would have left
// none. Why the file is not clean; empty when it is.
std::string damage_anywhere(QPDF& pdf, std::shared_ptr<InputSource> file) {
  UnkeptObjectReader reader(pdf, std::move(file));
  if (reader.listed() > pdf_structure::kQpdfParseBudget) return "物件太多，無法逐一檢查";
  for (const QPDFObjGen& og : reader.listed_in_file_order()) {
    QPDFObjectHandle object = reader.read(og);
    if (reader.work() > pdf_structure::kQpdfParseBudget) return "物件太多，無法逐一檢查";
    if (object.isIndirect() && object.isStream()) {
      // The stream's length is read with it; its bytes are not decoded.
      (void)object.getDict();
    } else if (object.isIndirect()) {
      (void)object.getTypeCode();
    }
    if (pdf.anyWarnings()) return pdf.getWarnings().front().what();
  }
  return {};
}

bool qpdf_misses_page_objects(const std::filesystem::path& pdf) {
  try {
    std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf);
    if (!q) return false;
    const auto listed = q->getXRefTable();
    int highest = 0;
    for (const auto& [og, entry] : listed) highest = std::max(highest, og.getObj());
    // Numbers 1 to highest, each listed once: nothing was left out.
    if (static_cast<size_t>(highest) <= listed.size()) return false;
    return !pages_refused(*q, q->getAllPages()).empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace engine
