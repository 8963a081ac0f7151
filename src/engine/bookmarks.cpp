#include "engine/bookmarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "engine/pdf_syntax.h"
#include "engine/qpdf_runner.h"
#include "util/data_folder.h"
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

struct Reference {
  uint64_t number = 0;
  uint64_t generation = 0;
};

std::optional<Reference> parse_reference(const std::string& text) {
  Reference r;
  char tail = 0;
  unsigned long long n = 0, g = 0;
  if (std::sscanf(text.c_str(), "%llu %llu %c", &n, &g, &tail) != 3 || tail != 'R' || n == 0)
    return std::nullopt;
  r.number = n, r.generation = g;
  return r;
}

std::optional<std::string> entry(const std::vector<std::pair<std::string, std::string>>& dict,
                                 const std::string& key) {
  for (const auto& [k, v] : dict)
    if (k == key) return v;
  return std::nullopt;
}

// The offset the file's last "startxref" names, and whether the section
// there is a cross-reference stream.
struct LastSection {
  uint64_t offset = 0;
  bool stream = false;
  uint64_t file_size = 0;
  std::vector<std::pair<std::string, std::string>> trailer;
};

std::optional<LastSection> last_section(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 32) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t tail_size = std::min<uint64_t>(size, 2048);
  std::string tail(tail_size, '\0');
  if (pread(fd, tail.data(), tail_size, static_cast<off_t>(size - tail_size)) !=
      static_cast<ssize_t>(tail_size))
    return std::nullopt;
  const size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return std::nullopt;
  unsigned long long offset = 0;
  if (std::sscanf(tail.c_str() + at + 9, " %llu", &offset) != 1 || offset >= size)
    return std::nullopt;
  char head[16] = {};
  if (pread(fd, head, sizeof head - 1, static_cast<off_t>(offset)) <= 0) return std::nullopt;
  LastSection last;
  last.offset = offset;
  last.stream = std::string_view(head).substr(0, 4) != "xref";
  last.file_size = size;
  // The section's trailer: the dictionary after "trailer", or the stream's
  // own dictionary. Never compressed, so it is read from the file as is.
  std::string section(static_cast<size_t>(size - offset), '\0');
  if (pread(fd, section.data(), section.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(section.size()))
    return std::nullopt;
  const size_t start = last.stream ? section.find("<<") : section.find("trailer");
  if (start == std::string::npos) return std::nullopt;
  auto dict = split_leading_pdf_dictionary(
      std::string_view(section).substr(section.find("<<", start)), true);
  if (!dict) return std::nullopt;
  last.trailer = std::move(*dict);
  return last;
}

std::string outline_object(uint64_t number, const std::string& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

// nullopt: this file needs the JSON update instead.
std::optional<util::Status> append_outline(const fs::path& pdf, const std::string& path_arg,
                                           const std::vector<BookmarkEntry>& entries) {
  auto pages_text = run_qpdf_capture({path_arg, "--json=2", "--json-key=pages"});
  if (!pages_text) return util::Status(pages_text.error());
  auto pages_doc = parse(pages_text.value());
  if (!pages_doc || !pages_doc->is_object())
    return util::Status(make_error(kBookmarkStructureText));
  std::vector<std::string> page_refs;
  if (auto pages = pages_doc->find("pages"); pages != pages_doc->end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          page_refs.push_back(o->get<std::string>());
  const auto kept = outline_entries_within_pages(entries, page_refs);
  if (kept.empty()) return std::nullopt;  // the JSON way reads and reports the rest

  util::UniqueFd owner(::open(pdf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!owner) return std::nullopt;
  const int fd = owner.get();
  auto last = last_section(fd);
  if (!last) return std::nullopt;
  const auto* trailer = &last->trailer;
  if (entry(*trailer, "Encrypt")) return std::nullopt;
  auto root_text = entry(*trailer, "Root");
  auto size_text = entry(*trailer, "Size");
  if (!root_text || !size_text) return std::nullopt;
  auto root = parse_reference(*root_text);
  const unsigned long long first_new = std::strtoull(size_text->c_str(), nullptr, 10);
  if (!root || first_new == 0) return std::nullopt;
  auto catalog_text = run_qpdf_capture({path_arg, "--show-object=" + std::to_string(root->number) +
                                                      "," + std::to_string(root->generation)});
  if (!catalog_text) return std::nullopt;
  auto catalog = split_pdf_dictionary(catalog_text.value());
  if (!catalog) return std::nullopt;

  // Objects: the outline root M + 1, the items from M + 2, as the JSON
  // update numbers them, with M + 1 the trailer's /Size.
  const uint64_t outline = first_new;
  const uint64_t n = kept.size();
  std::string body = "\n";
  std::vector<std::pair<uint64_t, uint64_t>> offsets;  // object, offset
  auto put = [&](uint64_t number, const std::string& text) {
    offsets.emplace_back(number, last->file_size + body.size());
    body += outline_object(number, text);
  };
  std::string new_catalog = "<<";
  for (const auto& [k, v] : *catalog)
    if (k != "Outlines" && k != "PageMode") new_catalog += " /" + k + " " + v;
  new_catalog += " /Outlines " + ref(outline) + " /PageMode /UseOutlines >>";
  // The catalog keeps its generation.
  offsets.emplace_back(root->number, last->file_size + body.size());
  body += std::to_string(root->number) + " " + std::to_string(root->generation) + " obj\n" +
          new_catalog + "\nendobj\n";
  put(outline, "<< /Type /Outlines /First " + ref(outline + 1) + " /Last " + ref(outline + n) +
                   " /Count " + std::to_string(n) + " >>");
  for (uint64_t i = 0; i < n; ++i) {
    std::string item = "<< /Title " + pdf_text_string(kept[i].title) + " /Parent " + ref(outline) +
                       " /Dest [" + page_refs.at(kept[i].page) + " /Fit]";
    if (i > 0) item += " /Prev " + ref(outline + i);
    if (i + 1 < n) item += " /Next " + ref(outline + 2 + i);
    put(outline + 1 + i, item + " >>");
  }
  std::string keep;  // trailer entries carried over
  for (const char* k : {"Root", "Info", "ID"})
    if (auto v = entry(*trailer, k)) keep += " /" + std::string(k) + " " + *v;
  const uint64_t section = last->file_size + body.size();
  char line[64];
  if (!last->stream) {
    const uint64_t size = outline + n + 1;
    body += "xref\n";
    std::snprintf(line, sizeof line, "%llu 1\n%010llu %05llu n \n",
                  static_cast<unsigned long long>(root->number),
                  static_cast<unsigned long long>(offsets[0].second),
                  static_cast<unsigned long long>(root->generation));
    body += line;
    body += std::to_string(outline) + " " + std::to_string(n + 1) + "\n";
    for (size_t i = 1; i < offsets.size(); ++i) {
      std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offsets[i].second));
      body += line;
    }
    body += "trailer\n<< /Size " + std::to_string(size) + " /Prev " + std::to_string(last->offset) +
            keep + " >>\n";
  } else {
    // A file of cross-reference streams gets one too: type, offset (4
    // bytes), generation (2 bytes) per entry.
    const uint64_t xref = outline + n + 1;
    if (section > 0xFFFFFFFFull) return std::nullopt;
    offsets.emplace_back(xref, section);
    std::string data;
    auto row = [&](uint64_t offset, uint64_t generation) {
      data += static_cast<char>(1);
      for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((offset >> shift) & 0xFF);
      data += static_cast<char>((generation >> 8) & 0xFF);
      data += static_cast<char>(generation & 0xFF);
    };
    row(offsets[0].second, root->generation);
    for (size_t i = 1; i < offsets.size(); ++i) row(offsets[i].second, 0);
    body += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
            " /Prev " + std::to_string(last->offset) + keep + " /W [1 4 2] /Index [" +
            std::to_string(root->number) + " 1 " + std::to_string(outline) + " " +
            std::to_string(n + 2) + "] /Length " + std::to_string(data.size()) + " >>\nstream\n" +
            data + "\nendstream\nendobj\n";
  }
  body += "startxref\n" + std::to_string(section) + "\n%%EOF\n";

  // Written at the end of the file; a failed write is cut off again, so the
  // file stays as it was.
  size_t done = 0;
  int error = 0;
  while (done < body.size()) {
    ssize_t w = ::pwrite(fd, body.data() + done, body.size() - done,
                         static_cast<off_t>(last->file_size + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (error != 0) {
    (void)::ftruncate(fd, static_cast<off_t>(last->file_size));
    return util::Status(make_error(util::os_error_text(error)));
  }
  return util::Status(util::Ok{});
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
