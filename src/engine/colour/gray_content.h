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

// The space a colour is written in. kCmykInitial sorts first on purpose:
// PDFium's probe page (pdfium_colour_readings) must set it before any k
// sets a CMYK colour, or PDFium keeps that colour for "/DeviceCMYK cs".
enum class WrittenSpace {
  kCmykInitial,  // the first colour of "/DeviceCMYK cs", without operands
  kCmyk,         // DeviceCMYK: k, K, or sc, scn, SC, SCN in the space
  kRgb,          // DeviceRGB: rg, RG, or sc, scn, SC, SCN in the space
};

// A colour as written: its space and the operand texts exactly as the
// content has them, joined by single spaces.
struct WrittenColour {
  WrittenSpace space = WrittenSpace::kRgb;
  std::string operands;
  auto operator<=>(const WrittenColour&) const = default;
};

// How PDFium reads a colour, as red, green and blue.
struct ReadColour {
  uint8_t r = 0, g = 0, b = 0;
};

// What a colour space the content may set by name (with "/") is to the
// gray content edit.
enum class NamedSpace {
  kDeviceGray,  // a device space under another name
  kDeviceRgb,
  kDeviceCmyk,
  kPattern,        // the pattern space
  kPatternGray,    // an uncoloured pattern over DeviceGray
  kPatternRgb,     // ... over DeviceRGB
  kPatternCmyk,    // ... over DeviceCMYK
  kPaintsNothing,  // a space that paints nothing: its colours stay as written
};

// The colour spaces of a resource dictionary, by name with "/".
using NamedSpaces = std::map<std::string, NamedSpace>;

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

using GrayPaintCheck = std::function<bool(std::string_view name, bool pattern)>;

// What gray_content may keep and what the content may name.
struct GrayContentOptions {
  // Which forms draw in gray alone; none when empty.
  GrayFormCheck form_is_gray = {};
  // The caller makes the forms gray themselves (form_is_gray says which can
  // be): a form then takes the colours current where it is drawn from this
  // content made gray, and form_is_gray alone decides.
  bool forms_made_gray = false;
  // A shading painted (sh) or a coloured pattern set by name (scn) may stay
  // where this says the named resource (with "/"; `pattern` tells which)
  // draws in gray; when empty, neither may.
  GrayPaintCheck paint_is_gray = {};
  // The colour spaces the content may set by name; none when null.
  const NamedSpaces* spaces = nullptr;
};

// The content with every colour turned gray, given PDFium's readings of the
// colours content_colours listed. nullopt when the stream is not plain, a
// reading is missing, or it draws an XObject that is not a gray form drawn
// with gray colours current (such a page goes to the object rewrite, which
// decides whether it needs a picture). A colour that reads gray already is
// kept as written (set with g G rg RG k K), as the object rewrite keeps it;
// forms are not changed here.
std::optional<std::string> gray_content(std::string_view content,
                                        const std::map<WrittenColour, ReadColour>& readings,
                                        const GrayContentOptions& options = {});

// The gray operand for a level 0..255: level / 255 with five decimals, no
// trailing zeros ("0", "1", "0.50196").
std::string gray_operand(uint32_t level);

}  // namespace engine
