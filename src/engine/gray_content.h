// Grayscale by editing a page's content stream directly.
//
// Every colour operator of a page's content (g G rg RG k K cs CS sc SC scn
// SCN in the device spaces) is turned into a gray one of the same value
// that the object rewrite through PDFium gives: the colour as PDFium reads
// it in RGB, then its luma. PDFium's reading of each colour (its own
// CMYK-to-RGB tables among them) is asked of PDFium itself, once per
// distinct colour, so this path and the object rewrite agree.
//
// A content stream is handled only when it is plain: no inline pictures
// but those inline_images.h handles, no shadings or patterns but those
// that draw in gray (gray_shadings.h), no colour spaces other than the
// device ones (named directly or by a resource) and uncoloured patterns
// over them, and no XObjects but forms and pictures that draw in gray
// alone. Anything else is left to the object rewrite.
//
// An uncoloured pattern's colour in RGB or CMYK becomes the gray of its
// reading, set in a space of the same pattern over DeviceGray that the
// caller adds to the resources under kGrayPatternSpace.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace engine {

// A colour as written: 'r' (DeviceRGB) or 'k' (DeviceCMYK) and the operand
// texts exactly as the content has them, joined by single spaces; or 'c'
// without operands, the first colour of "/DeviceCMYK cs".
struct WrittenColour {
  char space = 'r';
  std::string operands;
  auto operator<=>(const WrittenColour&) const = default;
};

// How PDFium reads a colour, as red, green and blue.
struct ReadColour {
  uint8_t r = 0, g = 0, b = 0;
};

// The colour spaces of a resource dictionary the content may set by name
// (with "/"): 'G', 'R', 'K' for a device space under another name; 'p'
// for the pattern space; 'g', 'r', 'k' for an uncoloured pattern over
// DeviceGray, DeviceRGB, DeviceCMYK; 'n' for a space that paints nothing
// (its colours stay as written).
using NamedSpaces = std::map<std::string, char>;

// The resource name of [/Pattern /DeviceGray] in gray content.
inline constexpr const char* kGrayPatternSpace = "/PatternGray";

// What a content stream uses: the colours that need PDFium's reading, the
// names (without "/") of the XObjects it draws and the patterns it sets.
struct ContentColours {
  std::set<WrittenColour> colours;
  std::set<std::string> xobjects;
  std::set<std::string> patterns;   // the patterns set by name, with "/"
  bool gray_pattern_space = false;  // its gray form sets kGrayPatternSpace
};

// nullopt when the stream is not plain.
std::optional<ContentColours> content_colours(std::string_view content,
                                              const NamedSpaces& spaces = {});

// Whether a named XObject is a form that draws in gray alone.
using GrayFormCheck = std::function<bool(std::string_view name)>;

// Whether everything a form's content sets reads gray, and every form it
// draws is gray too (form_is_gray); anything else in it (pictures,
// shadings, other spaces) is not known to be gray.
bool content_reads_gray(std::string_view content,
                        const std::map<WrittenColour, ReadColour>& readings,
                        const GrayFormCheck& form_is_gray);

// The content with every colour turned gray, given PDFium's readings of the
// colours content_colours listed. nullopt when the stream is not plain, a
// reading is missing, or it draws an XObject that is not a gray form drawn
// with gray colours current (such a page goes to the object rewrite, which
// decides whether it needs a picture). A colour that reads gray already is
// kept as written (set with g G rg RG k K), as the object rewrite keeps it;
// forms are not changed here. With `forms_made_gray`, the caller makes the
// forms gray themselves (form_is_gray says which can be): a form then takes
// the colours current where it is drawn from this content made gray, and
// form_is_gray alone decides.
// With `paint_is_gray`, a shading painted (sh) or a coloured pattern set
// by name (scn) may stay where it says the named resource (with "/";
// `pattern` tells which) draws in gray; without it, neither may.
using GrayPaintCheck = std::function<bool(std::string_view name, bool pattern)>;
std::optional<std::string> gray_content(std::string_view content,
                                        const std::map<WrittenColour, ReadColour>& readings,
                                        const GrayFormCheck& form_is_gray = {},
                                        bool forms_made_gray = false,
                                        const GrayPaintCheck& paint_is_gray = {},
                                        const NamedSpaces& spaces = {});

// The gray operand for a level 0..255: level / 255 with five decimals, no
// trailing zeros ("0", "1", "0.50196").
std::string gray_operand(uint32_t level);

}  // namespace engine
