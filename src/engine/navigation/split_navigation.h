// What each part of a split keeps of the whole document: the outline items
// and the named destinations (the targets of its links) that point at the
// part's own pages, the catalog's document-wide entries (language, viewer
// preferences, page layout and mode, tagging mark, XMP metadata, the
// optional-content layers with their default visibility), the structure
// tree's elements with content on the part's pages, the open action where
// its page is the part's, and the information dictionary.
//
// qpdf's cut into parts keeps none of them. The whole document is opened
// once with qpdf's library; each part is opened with it too, the entries are
// copied into the part's own objects (every page reference turned into the
// part's page, or null when the page is elsewhere; the layers the part's
// pages name are the part's own copies of them) and written with qpdf's
// text of the objects as an incremental update, so a part never carries the
// whole document's outline or link-target index, and no part needs a qpdf
// run of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/result.h"

namespace engine {

// The whole document as read once for all its parts; opaque.
struct WholeDocument;

struct DocumentNavigation {
  std::shared_ptr<WholeDocument> whole;  // null: nothing for a part to keep
  bool empty() const { return !whole; }
};

// The navigation of the PDF file; empty when it has none or cannot be read
// (the parts then go without). Every walk is bounded.
DocumentNavigation read_document_navigation(const std::filesystem::path& pdf);

// Gives the part file (whose page i is page whole_pages[i] of the whole)
// what it keeps of the whole: the outline items and named destinations that
// point into it (an item kept also when only one of its descendants does),
// the kept catalog entries, the structure elements with content on its
// pages (and their ancestors), the open action when its page is in the
// part, and the information dictionary. Nothing to keep, or a part that
// cannot take an update (encrypted, or read other than expected): the file
// stays untouched. Parts may be given their navigation on several threads
// at once.
util::Status add_part_navigation(const std::filesystem::path& part, const DocumentNavigation& nav,
                                 const std::vector<uint64_t>& whole_pages);

}  // namespace engine
