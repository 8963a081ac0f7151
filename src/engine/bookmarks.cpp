#include "engine/bookmarks.h"

#include <fcntl.h>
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
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include "engine/page_guards.h"
#include "engine/pdf_update.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf_runner.h"
#include "pdfium/qpdf_file.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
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

// nullopt: this file needs the JSON update instead.
std::optional<util::Status> append_outline(const fs::path& pdf,
                                           const std::vector<BookmarkEntry>& entries) {
  std::string why;
  std::unique_ptr<QPDF> q = pdfium::open_qpdf_file(pdf, &why);
  if (!q) return qpdf_failure(why);
  util::UniqueFd owner(::open(pdf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  auto last = owner ? read_pdf_file_tail(owner.get()) : std::nullopt;
  try {
    const std::vector<QPDFObjectHandle> pages = q->getAllPages();
    const auto kept = outline_entries_within_pages(entries, page_references(pages));
    if (kept.empty()) return std::nullopt;  // the JSON way reads and reports the rest
    if (!last || q->isEncrypted()) return std::nullopt;
    // A cross-reference stream holds 4-byte offsets.
    if (last->stream && last->file_size + (uint64_t{1} << 24) > 0xFFFFFFFFull) return std::nullopt;
    auto size_text = pdf_dictionary_entry(last->trailer, "Size");
    const uint64_t size = size_text ? std::strtoull(size_text->c_str(), nullptr, 10) : 0;
    QPDFObjectHandle root = q->getRoot();
    if (size == 0 || !root.isIndirect()) return std::nullopt;
    // The pages named must be objects of the file, not copies qpdf made of
    // a page listed twice in the tree.
    const auto xref = q->getXRefTable();
    if (xref.empty()) return std::nullopt;
    for (const auto& e : kept)
      if (!xref.count(pages[e.page].getObjGen())) return std::nullopt;

    // The outline root, then one item per entry, each opening its page
    // whole; the catalog keeps its number and generation. They are named
    // before they are filled, so they start as empty dictionaries: a null
    // value would be left out of the dictionaries that name it.
    const size_t n = kept.size();
    // Numbered here: qpdf's own numbering reads every object of the file
    // first.
    uint64_t next =
        std::max<uint64_t>(size, static_cast<uint64_t>(xref.rbegin()->first.getObj()) + 1);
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
    root.replaceKey("/Outlines", outline);
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));

    std::vector<PdfUpdateObject> objects;
    uint64_t new_size = size;
    auto add = [&](QPDFObjectHandle h) {
      const QPDFObjGen og = h.getObjGen();
      new_size = std::max<uint64_t>(new_size, static_cast<uint64_t>(og.getObj()) + 1);
      objects.push_back({static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()),
                         h.unparseResolved()});
    };
    add(root);
    add(outline);
    for (QPDFObjectHandle& item : items) add(item);
    q.reset();
    return append_pdf_update(owner.get(), *last, objects, new_size);
  } catch (const std::exception& e) {
    return qpdf_failure(e.what());
  }
}

// The pages, the highest object number and the catalog (in qpdf's JSON)
// for the JSON update.
util::Result<LibraryStructure> read_library_structure(const fs::path& pdf) {
  std::string why;
  std::unique_ptr<QPDF> q = pdfium::open_qpdf_file(pdf, &why);
  if (!q) return qpdf_failure(why);
  try {
    LibraryStructure s;
    s.structure.page_refs = page_references(q->getAllPages());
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
                           const std::vector<BookmarkEntry>& entries) {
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
    objects["obj:" + ref(root + 1 + i)] = {{"value", item}};
  }
  json header = {{"jsonversion", 2},
                 {"pushedinheritedpageresources", false},
                 {"calledgetallpages", false},
                 {"maxobjectid", max_object_id}};
  return json{{"qpdf", json::array({header, objects})}};
}

util::Status add_file_bookmarks(const fs::path& pdf, const std::vector<BookmarkEntry>& entries) {
  if (auto appended = append_outline(pdf, entries)) return *appended;
  auto read = read_library_structure(pdf);
  if (!read) return read.error();
  const Structure& structure = read->structure;
  auto kept = outline_entries_within_pages(entries, structure.page_refs);
  if (kept.empty()) return util::Ok{};

  json update = build_bookmark_update(structure.max_object_id, structure.catalog_ref, read->catalog,
                                      structure.page_refs, kept);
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
  std::unique_ptr<QPDF> q = pdfium::open_qpdf_file(pdf);
  if (!q) return items;
  try {
    QPDFOutlineDocumentHelper outlines(*q);
    for (QPDFOutlineObjectHelper& top : outlines.getTopLevelOutlines()) {
      OutlineItem item;
      item.title = top.getTitle();
      if (QPDFObjectHandle page = top.getDestPage(); page.isIndirect()) {
        try {
          item.page = static_cast<uint64_t>(q->findPage(page));
        } catch (const std::exception&) {
          item.page = 0;  // not a page of the file
        }
      }
      items.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    items.clear();
  }
  return items;
}

}  // namespace engine
