/*
 * Reads a page's annotation list and the appearance streams each annotation names, turns RGB or
 * CMYK colour arrays into one-number gray arrays, and decides which annotations stay on a page
 * made into a picture. One budget counter, passed by reference, is spent by appearance_streams on
 * every call given it, so once it reaches zero each later annotation counts as not gray and is not
 * kept.
 */
#include "engine/colour/annotation_entries.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/colour/colour.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// An array of 3 (RGB) or 4 (CMYK) numbers from 0 to 1, as gray: the luma
// of its RGB reading. nullopt for anything else.
std::optional<Handle> gray_colour(Handle colour) {
  if (!colour.isArray()) return std::nullopt;
  const int n = colour.getArrayNItems();
  if (n != 3 && n != 4) return std::nullopt;
  double c[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    Handle item = colour.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    const double v = item.getNumericValue();
    // Components are clamped to 0..1 first, so out-of-range numbers still give a gray within
    // range.
    c[i] = v < 0 ? 0 : v > 1 ? 1 : v;
  }
  // Rounds to the nearest of 256 levels: 0.5 gives 127.5 + 0.5, truncated to 128.
  auto level = [](double v) { return static_cast<uint32_t>(v * 255 + 0.5); };
  uint32_t r = level(c[0]), g = level(c[1]), b = level(c[2]);
  if (n == 4) {
    // CMYK is read as RGB by R = (1 − C)(1 − K), and likewise for G and B: C, M and Y at 0 with K
    // at 0.5 give 128 on each channel.
    const double k = 1 - c[3];
    r = level((1 - c[0]) * k), g = level((1 - c[1]) * k), b = level((1 - c[2]) * k);
  }
  Handle gray = Handle::newArray();
  // A one-item array is the gray form, written with at most five decimals.
  gray.appendItem(Handle::newReal(static_cast<double>(luma(r, g, b)) / 255.0, 5, true));
  return gray;
}

bool gray_entries(Handle dict, std::initializer_list<const char*> keys) {
  bool changed = false;
  for (const char* key : keys) {
    if (auto gray = gray_colour(dict.getKey(key))) {
      dict.replaceKey(key, *gray);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::optional<std::vector<Handle>> annotations_of(Handle page) {
  Handle annots = page.getKey("/Annots");
  // No /Annots is an empty list, unlike nullopt, which refuses the page.
  if (annots.isNull()) return std::vector<Handle>{};
  if (!annots.isArray() || annots.getArrayNItems() > static_cast<int>(kMaxListed))
    return std::nullopt;
  return annots.getArrayAsVector();
}

bool appearance_streams(Handle annot, std::vector<QPDFObjGen>& out, size_t& budget) {
  // Each annotation costs one unit, and each state entry one more.
  if (budget == 0) return false;
  --budget;
  Handle ap = annot.getKey("/AP");
  if (ap.isNull()) return true;
  if (!ap.isDictionary()) return false;
  for (const char* key : {"/N", "/D", "/R"}) {
    Handle entry = ap.getKey(key);
    if (entry.isNull()) continue;
    if (entry.isStream()) {
      out.push_back(entry.getObjGen());
      continue;
    }
    if (!entry.isDictionary()) return false;
    // A state dictionary larger than what is left empties the budget, so every later call returns
    // false at once.
    if (entry.getKeys().size() > budget) {
      budget = 0;
      return false;
    }
    for (auto [state, stream] : entry.getDictAsMap()) {
      --budget;
      if (stream.isNull()) continue;
      if (!stream.isStream()) return false;
      out.push_back(stream.getObjGen());
    }
  }
  return true;
}

bool gray_annotation_colours(Handle annot) {
  if (!annot.isDictionary()) return false;
  bool changed = gray_entries(annot, {"/C", "/IC"});
  Handle mk = annot.getKey("/MK");
  // /MK is grayed first, so it still changes when /C or /IC already did.
  if (mk.isDictionary()) changed = gray_entries(mk, {"/BC", "/BG"}) || changed;
  return changed;
}

std::vector<bool> annotations_kept(const std::vector<Handle>& annots,
                                   const std::set<QPDFObjGen>& gray_appearances, size_t& budget) {
  std::vector<bool> kept(annots.size(), false);
  for (size_t i = 0; i < annots.size(); ++i) {
    Handle a = annots[i];
    // Entries that are not dictionaries stay false and spend no budget.
    if (!a.isDictionary()) continue;
    std::vector<QPDFObjGen> streams;
    bool gray = appearance_streams(a, streams, budget);
    // Every stream found must be a gray one; with none found, gray keeps what appearance_streams
    // returned.
    for (const QPDFObjGen& og : streams) gray = gray && gray_appearances.count(og) > 0;
    kept[i] = gray;
  }
  return kept;
}

}  // namespace engine
