// The appearances to make before pages are flattened onto sheets, found as
// qpdf's library reads the file.
//
// Polygons and polylines that carry none: PDFium makes no appearance for them (the window leaves
// them out), while other readers draw them from their points, and a letterhead keeps them as they
// are. Pages put on sheets keep only what is drawn in their content: such annotations get the
// appearance those readers draw before the pages are flattened: the points joined by lines in the
// border colour /C at the border width (/BS /W, else /Border's third number, else 1), a polygon
// closed and filled with its interior colour /IC when it has one.
//
// Form fields: the window draws them through PDFium's form layer, which
// makes the appearance of a field that has none, and of every field where
// the form asks readers to (/NeedAppearances). Loading a page's fields costs
// PDFium more the more fields the form has, so only the pages that need it
// are named.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Content of each appearance in page coordinates, by (0-based page index,
// index of the annotation in the page's /Annots), as qpdf's library reads
// the file. Empty when it cannot read the pages.
using PolygonAppearances = std::map<std::pair<int, int>, std::string>;

struct AppearancesToMake {
  PolygonAppearances polygons;
  // The pages (0-based, ascending) with a field whose appearance the form
  // layer makes; nullopt when the file cannot be read (every page with
  // fields, then).
  std::optional<std::vector<int>> field_pages;
};
AppearancesToMake appearances_to_make(const std::filesystem::path& pdf);

}  // namespace engine
