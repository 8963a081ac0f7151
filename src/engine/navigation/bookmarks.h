// Bookmarks added to a PDF file and read back, through qpdf.
//
// add_file_bookmarks gives a PDF file a new top-level outline, in place,
// without PDFium: it reads the pages and the catalog with qpdf's library and
// appends the outline objects and the catalog pointing at them as an
// incremental update, written in qpdf's text of the objects. A file that
// cannot take such an update (encrypted, say) gets qpdf's structure JSON
// (version 2) update instead: the objects after the highest number, applied
// by a qpdf run. The JSON is always built with a JSON library: titles come
// from document titles and file names and may hold quotes and backslashes.
//
// Runs on the caller's thread; no lock is taken. Work files are unique per
// call and removed on every way out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace engine {

namespace fs = std::filesystem;

inline constexpr const char* kBookmarkStructureText = "讀不懂 PDF 結構，無法加書籤";

struct BookmarkEntry {
  std::string title;
  uint64_t page = 0;  // 0-based page of the file
};

struct OutlineItem {
  std::string title;
  uint64_t page = 0;  // 0-based destination page
};

// The entries whose page exists among the page references, in their order.
std::vector<BookmarkEntry> outline_entries_within_pages(const std::vector<BookmarkEntry>& entries,
                                                        const std::vector<std::string>& page_refs);

// A top-level outline item the file had, as qpdf's JSON gives it: its
// reference and its dictionary.
struct OwnOutlineItem {
  std::string ref;
  nlohmann::json value;
};

// The qpdf update document: the catalog (every member kept) pointing at a new
// outline root numbered max_object_id + 1, and one item per entry after it,
// with the file's own top-level items `own[i]` (in their order) under entry
// i. Every entry's page must be below page_refs.size().
nlohmann::json build_bookmark_update(uint64_t max_object_id, const std::string& catalog_ref,
                                     const nlohmann::json& catalog,
                                     const std::vector<std::string>& page_refs,
                                     const std::vector<BookmarkEntry>& entries,
                                     const std::vector<std::vector<OwnOutlineItem>>& own = {});

// Gives the file a new top level of one item per entry (entries beyond the
// last page dropped; none left: the file stays untouched), each closed over
// the file's own top-level items that belong to it: an item goes under the
// entry that `owners` names for the page its destination (or its first
// descendant's) lies on (owners[p]: the index into `entries` of page p's
// file; without it, the last entry starting at or before that page), and
// an item pointing at no page goes with the item before it. Its pages are
// never lost: a rewrite by qpdf that drops any fails (pages_lost_text). On
// failure the file is unchanged.
util::Status add_file_bookmarks(const fs::path& pdf, const std::vector<BookmarkEntry>& entries,
                                const std::vector<uint32_t>& owners = {});

// The top-level outline items; any failure gives an empty list.
std::vector<OutlineItem> read_outlines(const fs::path& pdf);

}  // namespace engine
