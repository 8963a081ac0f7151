#include "gui/pictographs.h"

#include "util/utf8.h"

namespace app {

char32_t pictograph_slot(char32_t cp) {
  for (size_t i = 0; i < kPictographs.size(); ++i) {
    if (kPictographs[i] == cp) return kPictographBase + char32_t(i);
  }
  return 0;
}

std::string map_pictographs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII is by far the most common; skip the decoder for it.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    char32_t cp = util::next_code_point(text, i);
    // Variation selectors only choose emoji or text style; the atlas has one.
    if (cp == 0xFE0E || cp == 0xFE0F) continue;
    if (cp > 0xFFFF) {
      char32_t slot = pictograph_slot(cp);
      cp = slot ? slot : 0xFFFD;
    }
    util::append_utf8(out, cp);
  }
  return out;
}

}  // namespace app
