/*
 * Colour operations that do no work: a rewrite with either option on, and every rebuild, fails
 * with kColourMissingText, and no page reports colour.
 */
#include "engine/colour.h"

namespace engine {

util::Result<std::vector<int>> rewrite_page_colours(PdfDoc&, bool gray, bool remove_background) {
  if (!gray && !remove_background) return std::vector<int>{};
  return util::make_error(kColourMissingText);
}

bool page_has_colour(const PdfDoc&, int) { return false; }

util::Status rebuild_page_as_gray_image(PdfDoc&, int, int) {
  return util::make_error(kColourMissingText);
}

}  // namespace engine
