#include "engine/bookmarks.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "engine/qpdf_runner.h"
#include "util/data_folder.h"
#include "util/os_error.h"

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
      if (object != page.end() && object->is_string()) s.page_refs.push_back(object->get<std::string>());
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

struct RemoveOnExit {
  std::vector<fs::path> paths;
  ~RemoveOnExit() {
    std::error_code ec;
    for (const auto& p : paths) fs::remove(p, ec);
  }
};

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
  // qpdf writes the catalog as object 1, and the merge that makes a file
  // with several sources' bookmarks is qpdf's: the first read asks for that
  // object too, which spares a second pass over the whole file. Any other
  // catalog is read in a second pass.
  auto first = run_qpdf_capture({path_arg, "--json=2", "--json-key=qpdf", "--json-key=pages",
                                 "--json-object=trailer", "--json-object=1 0 R"});
  if (!first) return first.error();
  auto first_doc = parse(first.value());
  if (!first_doc) return make_error(kBookmarkStructureText);
  auto structure = read_structure(*first_doc);
  if (!structure) return make_error(kBookmarkStructureText);

  std::optional<json> catalog;
  if (structure->catalog_ref == "1 0 R") catalog = read_catalog(*first_doc, structure->catalog_ref);
  if (!catalog) {
    auto second = run_qpdf_capture(
        {path_arg, "--json=2", "--json-key=qpdf", "--json-object=" + structure->catalog_ref});
    if (!second) return second.error();
    auto second_doc = parse(second.value());
    if (!second_doc) return make_error(kBookmarkStructureText);
    catalog = read_catalog(*second_doc, structure->catalog_ref);
  }
  if (!catalog) return make_error(kBookmarkStructureText);

  auto kept = outline_entries_within_pages(entries, structure->page_refs);
  if (kept.empty()) return util::Ok{};

  json update = build_bookmark_update(structure->max_object_id, structure->catalog_ref, *catalog,
                                      structure->page_refs, kept);
  RemoveOnExit cleanup;
  fs::path update_file = util::new_work_file_path("json");
  cleanup.paths.push_back(update_file);
  // Titles may hold text that is not valid UTF-8 (file names are bytes):
  // replace it rather than fail.
  auto written = write_text_file(
      update_file, update.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!written) return written.error();
  fs::path out = util::new_work_file_path("pdf");
  cleanup.paths.push_back(out);
  auto applied = run_qpdf(
      {path_arg, "--update-from-json=" + path_to_qpdf_arg(update_file), path_to_qpdf_arg(out)});
  if (!applied) return applied.error();
  return util::copy_file_with_message(out, pdf);
}

std::vector<OutlineItem> read_outlines(const fs::path& pdf) {
  std::vector<OutlineItem> items;
  auto out = run_qpdf_capture({path_to_qpdf_arg(pdf), "--json=2", "--json-key=outlines"});
  if (!out) return items;
  auto doc = parse(out.value());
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
