// One-page PDFs that each hold one construct a saved file has to keep:
// inline images, patterns, hidden layers, annotations with and without an
// appearance, links, forms, Type 3 text, awkward boxes and awkward files.
// Every page is 200 x 200 points with a black 8-point square in each corner,
// so that a picture of the page placed somewhere else (a sheet of several
// pages) can be found again by its ink.
//
// Which file a new construct belongs in: here when every output mode has to
// keep it (the saved-as-seen oracle saves each page through ten modes, so a
// row costs ten tests); in gray_marks_test.cpp when only the colour edit has
// to get it right (a colour space, pattern, picture or content stream that
// grayscale rewrites), since its rows go through the gray stage alone, one
// test for all. Six are in both (an inline picture, the two tiling
// patterns, a stream with two uses, content the last update freed, content
// whose compression is cut short): there held to the gray stage alone, here
// to every mode.
#pragma once

#include <string>
#include <vector>

namespace enginetest {

struct ConstructPage {
  std::string name;  // a test name: letters, digits and underscores
  std::string pdf;   // the whole file
  // Grayscale may draw this page as a picture (Type 3 glyphs, which the
  // colour edit cannot vouch for): its text need not stay text there.
  bool gray_may_be_picture = false;
  // The page as background removal must show it (its large fills white);
  // empty when that is the page itself.
  std::string no_background;
};

// The word every page that carries text shows, for pdftotext to find.
inline constexpr const char* kConstructWord = "Seen";

// What every construct page draws: corner squares, a red bar and the word,
// in the page's own content.
inline constexpr const char* kConstructMarks =
    "q 0 g 4 4 8 8 re f 188 4 8 8 re f 4 188 8 8 re f 188 188 8 8 re f Q\n";
inline constexpr const char* kConstructWordText = "q 0 g BT /F1 20 Tf 70 18 Td (Seen) Tj ET Q\n";
inline constexpr const char* kConstructRedBar = "q 1 0 0 rg 20 170 40 10 re f Q\n";

// Every construct, one page each.
const std::vector<ConstructPage>& construct_pages();

// A 200 x 200 letterhead: a gray band along the bottom edge.
std::string construct_letterhead_pdf();

}  // namespace enginetest
