#include "engine/bookmarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>

#include "engine/page_guards.h"
#include "engine/pdf_syntax.h"
#include "engine/pdf_update.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf_runner.h"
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

std::optional<json> parse(const std::string& text) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

struct Structure {
  std::vector<std::string> page_refs;
  uint64_t max_object_id = 0;
  std::string catalog_ref;
};

std::optional<Structure> read_structure(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  Structure s;
  auto pages = doc.find("pages");
  if (pages != doc.end() && pages->is_array()) {
    for (const auto& page : *pages) {
      if (!page.is_object()) continue;
      auto object = page.find("object");
      if (object != page.end() && object->is_string())
        s.page_refs.push_back(object->get<std::string>());
    }
  }
  auto qpdf = doc.find("qpdf");
  if (qpdf == doc.end() || !qpdf->is_array() || qpdf->size() < 2) return std::nullopt;
  const json& header = (*qpdf)[0];
  const json& objects = (*qpdf)[1];
  if (!header.is_object() || !objects.is_object()) return std::nullopt;
  auto max_id = header.find("maxobjectid");
  if (max_id == header.end() || !max_id->is_number_unsigned()) return std::nullopt;
  s.max_object_id = max_id->get<uint64_t>();
  auto trailer = objects.find("trailer");
  if (trailer == objects.end() || !trailer->is_object()) return std::nullopt;
  auto value = trailer->find("value");
  if (value == trailer->end() || !value->is_object()) return std::nullopt;
  auto root = value->find("/Root");
  if (root == value->end() || !root->is_string()) return std::nullopt;
  s.catalog_ref = root->get<std::string>();
  return s;
}

std::optional<json> read_catalog(const json& doc, const std::string& catalog_ref) {
  if (!doc.is_object()) return std::nullopt;
  auto qpdf = doc.find("qpdf");
  if (qpdf == doc.end() || !qpdf->is_array() || qpdf->size() < 2 || !(*qpdf)[1].is_object())
    return std::nullopt;
  const json& objects = (*qpdf)[1];
  auto entry = objects.find("obj:" + catalog_ref);
  if (entry == objects.end() || !entry->is_object()) return std::nullopt;
  auto value = entry->find("value");
  if (value == entry->end() || !value->is_object()) return std::nullopt;
  return *value;
}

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
// a long merge costs as much as the merge itself. Two small qpdf reads
// give the pages and the catalog; the trailer is read from the file. Files this way
// does not suit (encrypted, or not read as expected) take the JSON update.

// The page objects' references in page order, as qpdf reads them.
std::optional<std::vector<std::string>> read_page_refs(const std::string& path_arg,
                                                       util::Status& failure) {
  auto pages_text = run_qpdf_capture({path_arg, "--json=2", "--json-key=pages"});
  if (!pages_text) {
    failure = pages_text.error();
    return std::nullopt;
  }
  auto pages_doc = parse(pages_text->out);
  if (!pages_doc || !pages_doc->is_object()) {
    failure = make_error(kBookmarkStructureText);
    return std::nullopt;
  }
  std::vector<std::string> page_refs;
  if (auto pages = pages_doc->find("pages"); pages != pages_doc->end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          page_refs.push_back(o->get<std::string>());
  return page_refs;
}

// The catalog's entries as qpdf shows them.
std::optional<PdfDictionary> read_catalog_entries(const std::string& path_arg,
                                                  std::pair<uint64_t, uint64_t> root) {
  auto text = run_qpdf_capture({path_arg, "--show-object=" + std::to_string(root.first) + "," +
                                              std::to_string(root.second)});
  if (!text) return std::nullopt;
  return split_pdf_dictionary(text->out);
}

// The catalog pointing at the outline `outline`, every other entry kept.
std::string catalog_with_outline(const PdfDictionary& catalog, uint64_t outline) {
  std::string text = "<<";
  for (const auto& [k, v] : catalog)
    if (k != "Outlines" && k != "PageMode") text += " /" + k + " " + v;
  return text + " /Outlines " + ref(outline) + " /PageMode /UseOutlines >>";
}

// The outline root numbered `outline` and one item per entry after it, each
// opening its page whole.
std::vector<PdfUpdateObject> outline_objects(uint64_t outline,
                                             const std::vector<BookmarkEntry>& kept,
                                             const std::vector<std::string>& page_refs) {
  const uint64_t n = kept.size();
  std::vector<PdfUpdateObject> objects;
  objects.push_back({outline, 0,
                     "<< /Type /Outlines /First " + ref(outline + 1) + " /Last " +
                         ref(outline + n) + " /Count " + std::to_string(n) + " >>"});
  for (uint64_t i = 0; i < n; ++i) {
    std::string item = "<< /Title " + pdf_text_string(kept[i].title) + " /Parent " + ref(outline) +
                       " /Dest [" + page_refs.at(kept[i].page) + " /Fit]";
    if (i > 0) item += " /Prev " + ref(outline + i);
    if (i + 1 < n) item += " /Next " + ref(outline + 2 + i);
    objects.push_back({outline + 1 + i, 0, item + " >>"});
  }
  return objects;
}

// nullopt: this file needs the JSON update instead.
std::optional<util::Status> append_outline(const fs::path& pdf, const std::string& path_arg,
                                           const std::vector<BookmarkEntry>& entries) {
  util::UniqueFd owner(::open(pdf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  auto last = owner ? read_pdf_file_tail(owner.get()) : std::nullopt;
  auto root_text = last ? pdf_dictionary_entry(last->trailer, "Root") : std::nullopt;
  auto root = root_text ? parse_pdf_reference(*root_text) : std::nullopt;
  // The catalog is read while the pages are: two small qpdf runs at once.
  std::future<std::optional<PdfDictionary>> catalog_read;
  if (root)
    catalog_read = std::async(std::launch::async,
                              [&path_arg, &root] { return read_catalog_entries(path_arg, *root); });
  util::Status failure = util::Ok{};
  auto page_refs = read_page_refs(path_arg, failure);
  auto catalog = catalog_read.valid() ? catalog_read.get() : std::nullopt;
  if (!page_refs) return failure;
  const auto kept = outline_entries_within_pages(entries, *page_refs);
  if (kept.empty()) return std::nullopt;  // the JSON way reads and reports the rest

  if (!last || !root || !catalog) return std::nullopt;
  if (pdf_dictionary_entry(last->trailer, "Encrypt")) return std::nullopt;
  // A cross-reference stream holds 4-byte offsets.
  if (last->stream && last->file_size + (uint64_t{1} << 24) > 0xFFFFFFFFull) return std::nullopt;
  auto size_text = pdf_dictionary_entry(last->trailer, "Size");
  if (!size_text) return std::nullopt;
  const unsigned long long first_new = std::strtoull(size_text->c_str(), nullptr, 10);
  if (first_new == 0) return std::nullopt;

  // Objects: the outline root M + 1, the items from M + 2, as the JSON
  // update numbers them, with M + 1 the trailer's /Size. The catalog keeps
  // its number and generation.
  const uint64_t outline = first_new;
  std::vector<PdfUpdateObject> objects = {
      {root->first, root->second, catalog_with_outline(*catalog, outline)}};
  for (auto& o : outline_objects(outline, kept, *page_refs)) objects.push_back(std::move(o));
  return append_pdf_update(owner.get(), *last, objects, outline + kept.size() + 1);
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
  const std::string path_arg = path_to_qpdf_arg(pdf);
  if (auto appended = append_outline(pdf, path_arg, entries)) return *appended;
  // qpdf writes the catalog as object 1, and the merge that makes a file
  // with several sources' bookmarks is qpdf's: the first read asks for that
  // object too, which spares a second pass over the whole file. Any other
  // catalog is read in a second pass.
  auto first = run_qpdf_capture({path_arg, "--json=2", "--json-key=qpdf", "--json-key=pages",
                                 "--json-object=trailer", "--json-object=1 0 R"});
  if (!first) return first.error();
  auto first_doc = parse(first->out);
  if (!first_doc) return make_error(kBookmarkStructureText);
  auto structure = read_structure(*first_doc);
  if (!structure) return make_error(kBookmarkStructureText);

  std::optional<json> catalog;
  if (structure->catalog_ref == "1 0 R") catalog = read_catalog(*first_doc, structure->catalog_ref);
  if (!catalog) {
    auto second = run_qpdf_capture(
        {path_arg, "--json=2", "--json-key=qpdf", "--json-object=" + structure->catalog_ref});
    if (!second) return second.error();
    auto second_doc = parse(second->out);
    if (!second_doc) return make_error(kBookmarkStructureText);
    catalog = read_catalog(*second_doc, structure->catalog_ref);
  }
  if (!catalog) return make_error(kBookmarkStructureText);

  auto kept = outline_entries_within_pages(entries, structure->page_refs);
  if (kept.empty()) return util::Ok{};

  json update = build_bookmark_update(structure->max_object_id, structure->catalog_ref, *catalog,
                                      structure->page_refs, kept);
  util::WorkFiles cleanup;
  const fs::path update_file = cleanup.make("json");
  // Titles may hold text that is not valid UTF-8 (file names are bytes):
  // replace it rather than fail.
  auto written =
      write_text_file(update_file, update.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!written) return written.error();
  const fs::path out = cleanup.make("pdf");
  auto applied = run_qpdf(
      {path_arg, "--update-from-json=" + path_to_qpdf_arg(update_file), path_to_qpdf_arg(out)});
  if (!applied) return applied.error();
  // qpdf's repair of a damaged file can drop pages and still succeed.
  const auto count = file_page_count(out);
  if (count && *count < structure->page_refs.size()) {
    const auto before = static_cast<uint32_t>(structure->page_refs.size());
    util::append_log("qpdf 處理後頁數不符：應有 " + std::to_string(before) + " 頁，得到 " +
                     std::to_string(*count) + " 頁");
    return make_error(pages_lost_text(before, *count));
  }
  return util::copy_file_with_message(out, pdf);
}

std::vector<OutlineItem> read_outlines(const fs::path& pdf) {
  std::vector<OutlineItem> items;
  auto out = run_qpdf_capture({path_to_qpdf_arg(pdf), "--json=2", "--json-key=outlines"});
  if (!out) return items;
  auto doc = parse(out->out);
  if (!doc || !doc->is_object()) return items;
  auto outlines = doc->find("outlines");
  if (outlines == doc->end() || !outlines->is_array()) return items;
  for (const auto& element : *outlines) {
    OutlineItem item;
    if (element.is_object()) {
      auto title = element.find("title");
      if (title != element.end() && title->is_string()) item.title = title->get<std::string>();
      auto pos = element.find("destpageposfrom1");
      if (pos != element.end() && pos->is_number_unsigned()) {
        uint64_t p = pos->get<uint64_t>();
        item.page = p > 0 ? p - 1 : 0;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace engine
