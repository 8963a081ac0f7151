#include "engine/navigation/bookmarks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <qpdf/JSON.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <qpdf/QPDF.hh>

#include "engine/navigation/whole_document.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/object_walk.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "pdfium/qpdf_file.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace {

using nlohmann::json;
using util::make_error;

std::string ref(uint64_t object) { return std::to_string(object) + " 0 R"; }

struct Structure {
  std::vector<std::string> page_refs;
  uint64_t max_object_id = 0;
  std::string catalog_ref;
};

util::Status write_text_file(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return make_error(util::os_error_text(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int write_errno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) return make_error(util::os_error_text(write_errno ? write_errno : EIO));
  return util::Ok{};
}

// ---- the outline as an incremental update ----
//
// A new revision appended to the file holds the outline, its items and the
// catalog with /Outlines and /PageMode: the file is not rewritten, which on
// a long merge costs as much as the merge itself. The pages and the catalog
// are read with qpdf's library and the new objects are written in its text.
// Files this way does not suit (encrypted, or not read as expected) take the
// JSON update.

// The file's structure as the JSON update needs it.
struct LibraryStructure {
  Structure structure;
  json catalog;
  std::vector<std::vector<OwnOutlineItem>> own;  // by kept entry
};

// qpdf's library failing to open or read a file, in the words a qpdf run
// would have given.
util::Error qpdf_failure(const std::string& why) { return make_error("PDF 處理失敗：" + why); }

// The page objects' references in page order.
std::vector<std::string> page_references(const std::vector<QPDFObjectHandle>& pages) {
  std::vector<std::string> refs;
  refs.reserve(pages.size());
  for (QPDFObjectHandle page : pages) refs.push_back(page.unparse());
  return refs;
}

using PageIndex = std::map<QPDFObjGen, size_t>;

PageIndex index_pages(const std::vector<QPDFObjectHandle>& pages) {
  PageIndex index;
  for (size_t i = 0; i < pages.size(); ++i) index.emplace(pages[i].getObjGen(), i);
  return index;
}

// The page an outline item itself opens (by /Dest or a go-to action).
std::optional<size_t> own_page(QPDFObjectHandle item, NamedDestinations& names,
                               const PageIndex& page_index) {
  QPDFObjectHandle target = item.getKey("/Dest");
  if (target.isNull())
    if (QPDFObjectHandle action = item.getKey("/A");
        action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
      target = action.getKey("/D");
  if (target.isName() || target.isString()) target = names.resolve(target);
  if (target.isInitialized() && target.isArray() && target.getArrayNItems() > 0)
    if (QPDFObjectHandle page = target.getArrayItem(0); page.isIndirect())
      if (auto found = page_index.find(page.getObjGen()); found != page_index.end())
        return found->second;
  return std::nullopt;
}

// The page an outline item opens, or the first its descendants open;
// nullopt when none does (bounded).
std::optional<size_t> item_page(QPDFObjectHandle item, NamedDestinations& names,
                                const PageIndex& page_index, ObjectWalk& walk,
                                std::set<QPDFObjGen>& seen) {
  ObjectWalk::Step step(walk, item);
  if (!step) return std::nullopt;
  if (auto page = own_page(item, names, page_index)) return page;
  for (QPDFObjectHandle kid : outline_siblings(item.getKey("/First"), seen, kMaxOutlineItems))
    if (auto page = item_page(kid, names, page_index, walk, seen)) return page;
  return std::nullopt;
}

// The file's own top-level outline items, grouped by the kept entry each
// goes under (see add_file_bookmarks).
std::vector<std::vector<QPDFObjectHandle>> own_items_by_entry(
    QPDF& q, const std::vector<QPDFObjectHandle>& pages, const std::vector<BookmarkEntry>& entries,
    const std::vector<BookmarkEntry>& kept, const std::vector<uint32_t>& owners) {
  std::vector<std::vector<QPDFObjectHandle>> groups(kept.size());
  QPDFObjectHandle outlines = q.getRoot().getKey("/Outlines");
  if (kept.empty() || !outlines.isDictionary()) return groups;
  // Entries are kept in their order: entry e is kept entry kept_of[e].
  std::vector<long> kept_of(entries.size(), -1);
  for (size_t e = 0, k = 0; e < entries.size(); ++e)
    if (entries[e].page < pages.size()) kept_of[e] = static_cast<long>(k++);
  const PageIndex page_index = index_pages(pages);
  NamedDestinations names(q);
  std::set<QPDFObjGen> seen;
  size_t group = 0;
  for (QPDFObjectHandle item :
       outline_siblings(outlines.getKey("/First"), seen, kMaxOutlineItems)) {
    std::set<QPDFObjGen> below = seen;
    ObjectWalk walk(kMaxNavigationDepth + 1, kMaxOutlineItems);
    if (auto page = item_page(item, names, page_index, walk, below)) {
      if (*page < owners.size() && owners[*page] < kept_of.size() && kept_of[owners[*page]] >= 0) {
        group = static_cast<size_t>(kept_of[owners[*page]]);
      } else {
        group = 0;
        for (size_t k = 0; k < kept.size(); ++k)
          if (kept[k].page <= *page) group = k;
      }
    }
    groups[group].push_back(item);
  }
  return groups;
}

// nullopt: this file needs the JSON update instead.
std::optional<util::Status> append_outline(const fs::path& pdf,
                                           const std::vector<BookmarkEntry>& entries,
                                           const std::vector<uint32_t>& owners) {
  std::string why;
  std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf, &why);
  if (!q) return qpdf_failure(why);
  // Before the pages are read: qpdf's warnings on reading the page tree
  // do not keep the update out.
  std::optional<UpdateEnd> end = open_update_end(pdf, *q, "書籤不以增量更新寫入：");
  try {
    const std::vector<QPDFObjectHandle> pages = q->getAllPages();
    const auto kept = outline_entries_within_pages(entries, page_references(pages));
    if (kept.empty()) return std::nullopt;  // the JSON way reads and reports the rest
    if (!end) return std::nullopt;
    QPDFObjectHandle root = q->getRoot();
    if (!root.isIndirect()) return std::nullopt;
    // The pages named must be objects of the file, not copies qpdf made of
    // a page listed twice in the tree.
    const auto xref = q->getXRefTable();
    for (const auto& e : kept)
      if (!xref.count(pages[e.page].getObjGen())) return std::nullopt;

    // The outline root, then one item per entry, each opening its page
    // whole; the catalog keeps its number and generation. They are named
    // before they are filled, so they start as empty dictionaries: a null
    // value would be left out of the dictionaries that name it.
    const size_t n = kept.size();
    // Numbered here: qpdf's own numbering reads every object of the file
    // first.
    uint64_t next = end->first_new;
    if (next + n + 1 >= INT_MAX) return std::nullopt;
    auto new_object = [&] {
      const QPDFObjGen og(static_cast<int>(next++), 0);
      q->replaceObject(og, QPDFObjectHandle::newDictionary());
      return q->getObject(og);
    };
    QPDFObjectHandle outline = new_object();
    std::vector<QPDFObjectHandle> items;
    for (size_t i = 0; i < n; ++i) items.push_back(new_object());
    QPDFObjectHandle top = QPDFObjectHandle::newDictionary();
    top.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    top.replaceKey("/First", items.front());
    top.replaceKey("/Last", items.back());
    top.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(n)));
    q->replaceObject(outline.getObjGen(), top);
    for (size_t i = 0; i < n; ++i) {
      QPDFObjectHandle dest = QPDFObjectHandle::newArray();
      dest.appendItem(pages[kept[i].page]);
      dest.appendItem(QPDFObjectHandle::newName("/Fit"));
      QPDFObjectHandle item = QPDFObjectHandle::newDictionary();
      item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(kept[i].title));
      item.replaceKey("/Parent", outline);
      item.replaceKey("/Dest", dest);
      if (i > 0) item.replaceKey("/Prev", items[i - 1]);
      if (i + 1 < n) item.replaceKey("/Next", items[i + 1]);
      q->replaceObject(items[i].getObjGen(), item);
    }
    // The file's own items go under the entries, each group closed.
    const auto own = own_items_by_entry(*q, pages, entries, kept, owners);
    std::vector<QPDFObjectHandle> moved;
    for (size_t i = 0; i < n; ++i) {
      const auto& group = own[i];
      if (group.empty()) continue;
      items[i].replaceKey("/First", group.front());
      items[i].replaceKey("/Last", group.back());
      items[i].replaceKey("/Count",
                          QPDFObjectHandle::newInteger(-static_cast<long long>(group.size())));
      for (size_t j = 0; j < group.size(); ++j) {
        QPDFObjectHandle item = group[j];
        item.replaceKey("/Parent", items[i]);
        if (j > 0)
          item.replaceKey("/Prev", group[j - 1]);
        else
          item.removeKey("/Prev");
        if (j + 1 < group.size())
          item.replaceKey("/Next", group[j + 1]);
        else
          item.removeKey("/Next");
        moved.push_back(item);
      }
    }
    root.replaceKey("/Outlines", outline);
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));

    std::vector<PdfUpdateObject> objects;
    uint64_t new_size = end->first_new;
    auto add = [&](QPDFObjectHandle h) {
      const QPDFObjGen og = h.getObjGen();
      new_size = std::max<uint64_t>(new_size, static_cast<uint64_t>(og.getObj()) + 1);
      objects.push_back({static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()),
                         h.unparseResolved()});
    };
    add(root);
    add(outline);
    for (QPDFObjectHandle& item : items) add(item);
    for (QPDFObjectHandle& item : moved) add(item);
    if (!update_offsets_fit(end->tail, objects)) return std::nullopt;
    q.reset();
    return append_pdf_update(end->fd.get(), end->tail, objects, new_size);
  } catch (const std::exception& e) {
    return qpdf_failure(e.what());
  }
}

// The pages, the highest object number and the catalog (in qpdf's JSON)
// for the JSON update.
util::Result<LibraryStructure> read_library_structure(const fs::path& pdf,
                                                      const std::vector<BookmarkEntry>& entries,
                                                      const std::vector<uint32_t>& owners) {
  std::string why;
  std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf, &why);
  if (!q) return qpdf_failure(why);
  try {
    LibraryStructure s;
    const std::vector<QPDFObjectHandle> pages = q->getAllPages();
    s.structure.page_refs = page_references(pages);
    const auto kept = outline_entries_within_pages(entries, s.structure.page_refs);
    for (const auto& group : own_items_by_entry(*q, pages, entries, kept, owners)) {
      s.own.emplace_back();
      for (QPDFObjectHandle item : group)
        s.own.back().push_back(
            {item.unparse(), json::parse(item.getJSON(2, true).unparse(), nullptr, false)});
    }
    const auto xref = q->getXRefTable();
    if (xref.empty()) return make_error(kBookmarkStructureText);
    s.structure.max_object_id = static_cast<uint64_t>(xref.rbegin()->first.getObj());
    QPDFObjectHandle root = q->getRoot();
    if (!root.isIndirect() || !root.isDictionary()) return make_error(kBookmarkStructureText);
    s.structure.catalog_ref = root.unparse();
    s.catalog = json::parse(root.getJSON(2, true).unparse(), nullptr, false);
    if (!s.catalog.is_object()) return make_error(kBookmarkStructureText);
    return s;
  } catch (const std::exception& e) {
    return qpdf_failure(e.what());
  }
}

}  // namespace

std::vector<BookmarkEntry> outline_entries_within_pages(const std::vector<BookmarkEntry>& entries,
                                                        const std::vector<std::string>& page_refs) {
  std::vector<BookmarkEntry> kept;
  for (const auto& e : entries)
    if (e.page < page_refs.size()) kept.push_back(e);
  return kept;
}

json build_bookmark_update(uint64_t max_object_id, const std::string& catalog_ref,
                           const json& catalog, const std::vector<std::string>& page_refs,
                           const std::vector<BookmarkEntry>& entries,
                           const std::vector<std::vector<OwnOutlineItem>>& own) {
  const uint64_t root = max_object_id + 1;
  const uint64_t n = entries.size();
  json objects = json::object();
  json new_catalog = catalog;
  new_catalog["/Outlines"] = ref(root);
  new_catalog["/PageMode"] = "/UseOutlines";
  objects["obj:" + catalog_ref] = {{"value", new_catalog}};
  objects["obj:" + ref(root)] = {{"value",
                                  {{"/Type", "/Outlines"},
                                   {"/First", ref(root + 1)},
                                   {"/Last", ref(root + n)},
                                   {"/Count", n}}}};
  for (uint64_t i = 0; i < n; ++i) {
    json item = {{"/Title", "u:" + entries[i].title},
                 {"/Parent", ref(root)},
                 {"/Dest", json::array({page_refs.at(entries[i].page), "/Fit"})}};
    if (i > 0) item["/Prev"] = ref(root + i);
    if (i + 1 < n) item["/Next"] = ref(root + 2 + i);
    if (i < own.size() && !own[i].empty()) {
      const auto& group = own[i];
      item["/First"] = group.front().ref;
      item["/Last"] = group.back().ref;
      item["/Count"] = -static_cast<int64_t>(group.size());
      for (size_t j = 0; j < group.size(); ++j) {
        json value = group[j].value.is_object() ? group[j].value : json::object();
        value["/Parent"] = ref(root + 1 + i);
        value.erase("/Prev");
        value.erase("/Next");
        if (j > 0) value["/Prev"] = group[j - 1].ref;
        if (j + 1 < group.size()) value["/Next"] = group[j + 1].ref;
        objects["obj:" + group[j].ref] = {{"value", value}};
      }
    }
    objects["obj:" + ref(root + 1 + i)] = {{"value", item}};
  }
  json header = {{"jsonversion", 2},
                 {"pushedinheritedpageresources", false},
                 {"calledgetallpages", false},
                 {"maxobjectid", max_object_id}};
  return json{{"qpdf", json::array({header, objects})}};
}

util::Status add_file_bookmarks(const fs::path& pdf, const std::vector<BookmarkEntry>& entries,
                                const std::vector<uint32_t>& owners) {
  if (auto appended = append_outline(pdf, entries, owners)) return *appended;
  auto read = read_library_structure(pdf, entries, owners);
  if (!read) return read.error();
  const Structure& structure = read->structure;
  auto kept = outline_entries_within_pages(entries, structure.page_refs);
  if (kept.empty()) return util::Ok{};

  json update = build_bookmark_update(structure.max_object_id, structure.catalog_ref, read->catalog,
                                      structure.page_refs, kept, read->own);
  util::WorkFiles cleanup;
  const fs::path update_file = cleanup.make("json");
  // Titles may hold text that is not valid UTF-8 (file names are bytes):
  // replace it rather than fail.
  auto written =
      write_text_file(update_file, update.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!written) return written.error();
  const fs::path out = cleanup.make("pdf");
  auto applied =
      run_qpdf({path_to_qpdf_arg(pdf), "--update-from-json=" + path_to_qpdf_arg(update_file),
                path_to_qpdf_arg(out)});
  if (!applied) return applied.error();
  // qpdf's repair of a damaged file can drop pages and still succeed.
  const auto count = file_page_count(out);
  if (count && *count < structure.page_refs.size()) {
    const auto before = static_cast<uint32_t>(structure.page_refs.size());
    util::append_log("qpdf 處理後頁數不符：應有 " + std::to_string(before) + " 頁，得到 " +
                     std::to_string(*count) + " 頁");
    return make_error(pages_lost_text(before, *count));
  }
  return util::copy_file_with_message(out, pdf);
}

std::vector<OutlineItem> read_outlines(const fs::path& pdf) {
  std::vector<OutlineItem> items;
  std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf);
  if (!q) return items;
  try {
    QPDFObjectHandle outlines = q->getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return items;
    const PageIndex page_index = index_pages(q->getAllPages());
    NamedDestinations names(*q);
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle top :
         outline_siblings(outlines.getKey("/First"), seen, kMaxOutlineItems)) {
      OutlineItem item;
      if (QPDFObjectHandle title = top.getKey("/Title"); title.isString())
        item.title = title.getUTF8Value();
      item.page = own_page(top, names, page_index).value_or(0);
      items.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    items.clear();
  }
  return items;
}

}  // namespace engine
