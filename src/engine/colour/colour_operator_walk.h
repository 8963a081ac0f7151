// The walk over a content stream's operators that the gray content edit
// (gray_content.h) is built on: it follows the colour spaces and colours
// the content sets (saved with q, restored with Q) and tells a visitor of
// every colour operator, every form drawn, every inline picture and every
// shading or pattern painted, with where each stands in the content.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/colour/gray_content.h"
#include "engine/colour/inline_images.h"

namespace engine {

// A stretch of the content: [begin, end).
struct ContentRange {
  size_t begin = 0;
  size_t end = 0;
};

// A colour operator: the range of its operands and itself, whether it sets
// the stroke colour, the colour as written, whether it sets its space
// itself (rg, RG, k, K, and "/DeviceCMYK cs" for its first colour), and
// for an uncoloured pattern the pattern's name as written (else empty).
struct ColourOperator {
  ContentRange range;
  bool stroke = false;
  WrittenColour colour;
  bool sets_space = false;
  std::string_view pattern;
};

// The fill and stroke colours current where a form is drawn; nullopt while
// a colour is gray as written.
struct CurrentColours {
  std::optional<WrittenColour> fill;
  std::optional<WrittenColour> stroke;
};

// Told of what the walk meets; each answer false stops the walk.
class ContentVisitor {
 public:
  virtual ~ContentVisitor() = default;
  virtual bool colour(const ColourOperator& op) = 0;
  // An operator that sets an uncoloured pattern space over RGB or CMYK.
  virtual bool pattern_space(ContentRange range, bool stroke) = 0;
  // "Do", with the XObject's name without "/".
  virtual bool draw_object(std::string_view name, const CurrentColours& current) = 0;
  // An inline picture, its range from BI to EI.
  virtual bool inline_image(ContentRange range, const InlineImage& image) = 0;
  // A shading painted (sh) or a pattern set (scn, SCN), its name with "/".
  virtual bool paint(std::string_view name, bool pattern) = 0;
};

// False when the content is not plain or the visitor said no.
bool walk_colour_operators(std::string_view content, const NamedSpaces& spaces,
                           ContentVisitor& visitor);

}  // namespace engine
