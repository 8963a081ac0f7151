// A page's annotations as the colour stage reads them with qpdf's library:
// the list, each annotation's appearance streams, its own colours made
// gray, and which of them stay on a page that becomes a picture.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// Entries of one list looked at; annotations and appearance entries looked
// at in one file.
inline constexpr size_t kMaxListed = 100000;
inline constexpr size_t kMaxAppearanceEntries = 1000000;

// The annotations of a page, up to the bound; nullopt past it or when
// /Annots is not a list.
std::optional<std::vector<QPDFObjectHandle>> annotations_of(QPDFObjectHandle page);

// The appearance streams of an annotation (/AP's /N, /D and /R, each a
// stream or a dictionary of streams by state); false when the entry is
// not one of those or `budget` (entries left to look at) runs out.
bool appearance_streams(QPDFObjectHandle annot, std::vector<QPDFObjGen>& out, size_t& budget);

// The colours a viewer draws an annotation with when it makes the
// appearance itself (/C, /IC, and a widget's border and background in
// /MK), each RGB or CMYK one turned into the gray of its luma. Whether
// anything changed.
bool gray_annotation_colours(QPDFObjectHandle annot);

// For each entry of a page's annotation list, whether it stays on the page
// when the page becomes a picture: an annotation without an appearance
// (drawn by the viewer from its gray colours) or whose appearances are all
// among `gray_appearances`. The others are drawn into the picture.
std::vector<bool> annotations_kept(const std::vector<QPDFObjectHandle>& annots,
                                   const std::set<QPDFObjGen>& gray_appearances, size_t& budget);

}  // namespace engine
