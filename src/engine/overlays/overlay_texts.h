// The overlay texts of a page: the header, the footer and the page number,
// filled in for the page and laid out as outlines in displayed coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/output_options.h"
#include "engine/overlays/font_outlines.h"
#include "engine/overlays/overlays.h"

namespace engine {

struct PlacedText {
  std::vector<PathSegment> segments;  // displayed coordinates
  uint32_t colour = 0;
  std::string text;  // what was laid out, at `size`, its baseline's left end at (x, y)
  float size = 0;
  double x = 0, y = 0;
};

// Whether the text is empty or white space alone.
bool is_blank(std::string_view text);

// The page count the overlays count to for a document of `pages` pages.
uint32_t counted_total(const config::OutputOptions& o, uint32_t pages);

// The texts as they will be drawn, so the font chosen has their glyphs.
std::vector<std::string> sample_texts(const config::OutputOptions& o);

// The header, the footer and the page number of page p (0-based) of a
// displayed size w × h, in displayed coordinates, in drawing order.
std::vector<PlacedText> texts_of_page(const config::OutputOptions& o, const OverlayFont& font,
                                      uint32_t p, uint32_t total, double w, double h);

}  // namespace engine
