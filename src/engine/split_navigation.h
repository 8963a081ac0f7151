// What each part of a split keeps of the whole document: the outline items
// and the named destinations (the targets of its links) that point at the
// part's own pages, the catalog's document-wide entries (language, viewer
// preferences, page layout and mode, tagging mark, XMP metadata), the open
// action where its page is the part's, and the information dictionary.
// qpdf's cut into parts keeps none of them; they are read from the whole
// once and given back to each part as an incremental update, so a part
// never carries the whole document's outline or link-target index, and no
// part needs a qpdf run of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace engine {

// A named destination: its name and its view after the page, as PDF text.
struct NamedDestination {
  std::string name;  // "(page.12)" or "<FEFF...>"
  uint64_t page = 0;
  std::string view;  // "/XYZ 72 720 null"
};

struct NavigationItem {
  std::string title;  // PDF text
  std::optional<uint64_t> page;
  std::string view;
  bool open = false;
  std::vector<size_t> kids;
};

// A catalog entry every part gets as the whole has it.
struct CatalogEntry {
  std::string key;    // without "/": "Lang"
  std::string value;  // PDF text, every reference in it resolved
  // Set for a stream (the metadata): its bytes as stored; `value` is then
  // its dictionary without /Length, and it is written as an object of its
  // own.
  std::optional<std::string> stream;
};

// The catalog keys kept that way.
inline constexpr const char* kKeptCatalogKeys[] = {"Lang",       "MarkInfo", "Metadata",
                                                   "PageLayout", "PageMode", "ViewerPreferences"};

struct DocumentNavigation {
  std::vector<NamedDestination> destinations;  // in the name tree's order
  std::vector<NavigationItem> items;
  std::vector<size_t> top;  // the outline's top-level items
  // The document information dictionary (title, author, ...) as PDF text,
  // which the cut leaves out too; empty: none.
  std::string info;
  std::vector<CatalogEntry> catalog;
  // The open action's page and view, when it goes to a page of the
  // document: only the part holding that page gets it.
  std::optional<uint64_t> open_page;
  std::string open_view;
  bool empty() const {
    return destinations.empty() && top.empty() && info.empty() && catalog.empty() && !open_page;
  }
};

// The navigation of a whole document from qpdf's structure JSON (version 2,
// keys "pages" and "qpdf"). Anything unreadable is left out.
DocumentNavigation navigation_from_json(const nlohmann::json& doc, const std::string& catalog_ref);

// The navigation, the kept catalog entries and the information dictionary
// of the PDF file; empty when it has none or they cannot be read (the parts
// then go without).
DocumentNavigation read_document_navigation(const std::filesystem::path& pdf);

// Gives the part file (whose page i is page whole_pages[i] of the whole)
// the outline items and named destinations that point into it, an item
// kept also when only one of its descendants does, the kept catalog
// entries, the open action when its page is in the part, and the
// information dictionary. Nothing to keep: the file stays untouched.
util::Status add_part_navigation(const std::filesystem::path& part, const DocumentNavigation& nav,
                                 const std::vector<uint64_t>& whole_pages);

}  // namespace engine
