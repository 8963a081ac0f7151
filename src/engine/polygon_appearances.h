// Appearances for the polygons and polylines of a file that carry none.
//
// PDFium makes no appearance for them (the window leaves them out), while
// other readers draw them from their points, and a letterhead keeps them as
// they are. Pages put on sheets keep only what is drawn in their content:
// such annotations get the appearance those readers draw before the pages
// are flattened: the points joined by lines in the border colour /C at the
// border width (/BS /W, else /Border's third number, else 1), a polygon
// closed and filled with its interior colour /IC when it has one.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace engine {

// Content of each appearance in page coordinates, by (0-based page index,
// index of the annotation in the page's /Annots), as qpdf's library reads
// the file. Empty when it cannot read the pages.
using PolygonAppearances = std::map<std::pair<int, int>, std::string>;
PolygonAppearances polygon_appearances(const std::filesystem::path& pdf);

}  // namespace engine
