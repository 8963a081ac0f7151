#include "gui/pictographs.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace app {

namespace {

// The other astral characters met so far, by their private-use code point.
struct OtherAstral {
  std::mutex lock;
  std::map<char32_t, char32_t> slot_of;
  std::vector<char32_t> source_of;  // index: slot - kOtherAstralBase
};

OtherAstral& other_astral() {
  static OtherAstral table;
  return table;
}

}  // namespace

char32_t pictograph_slot(char32_t cp) {
  if (cp <= 0xFFFF) return 0;
  for (size_t i = 0; i < kPictographs.size(); ++i) {
    if (kPictographs[i] == cp) return kPictographBase + char32_t(i);
  }
  OtherAstral& t = other_astral();
  std::lock_guard g(t.lock);
  if (auto it = t.slot_of.find(cp); it != t.slot_of.end()) return it->second;
  const char32_t slot = kOtherAstralBase + char32_t(t.source_of.size());
  if (slot >= kOtherAstralEnd) return 0;
  t.slot_of.emplace(cp, slot);
  t.source_of.push_back(cp);
  return slot;
}

char32_t pictograph_source(char32_t slot) {
  if (slot >= kPictographBase && slot < kPictographBase + kPictographs.size())
    return kPictographs[slot - kPictographBase];
  if (slot < kOtherAstralBase || slot >= kOtherAstralEnd) return 0;
  OtherAstral& t = other_astral();
  std::lock_guard g(t.lock);
  const size_t i = slot - kOtherAstralBase;
  return i < t.source_of.size() ? t.source_of[i] : 0;
}

namespace {

// Rewrites each non-ASCII code point of `text` through `change`, which
// appends what stands for it (or nothing, to drop it).
template <typename Change>
std::string rewrite_code_points(std::string_view text, Change change) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII is by far the most common; skip the decoder for it.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    change(out, util::next_code_point(text, i));
  }
  return out;
}

}  // namespace

char32_t typed_character(char32_t cp) {
  // Variation selectors only choose emoji or text style; the atlas has one.
  if (cp == 0xFE0E || cp == 0xFE0F) return 0;
  if (cp > 0xFFFF) {
    const char32_t slot = pictograph_slot(cp);
    return slot ? slot : 0xFFFD;
  }
  return cp;
}

std::string map_pictographs(std::string_view text) {
  return rewrite_code_points(text, [](std::string& out, char32_t cp) {
    if (char32_t shown = typed_character(cp)) util::append_utf8(out, shown);
  });
}

std::string unmap_pictographs(std::string_view text) {
  return rewrite_code_points(text, [](std::string& out, char32_t cp) {
    if (char32_t source = pictograph_source(cp)) cp = source;
    util::append_utf8(out, cp);
  });
}

}  // namespace app
