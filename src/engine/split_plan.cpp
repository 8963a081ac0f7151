/*
 * Turns a page count and a split mode into the output parts, each a label and the 0-based pages it
 * holds. Mode 1 cuts fixed-size runs, mode 2 splits the range text into pieces and hands each to
 * util::parse_page_ranges, and any other mode yields one unlabelled part with every page.
 */
#include "engine/split_plan.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "util/page_ranges.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace engine {
namespace {

// ASCII and full-width commas and semicolons and the ideographic comma all end a piece, so text
// typed in either input mode splits the same way.
bool is_piece_separator(char32_t c) {
  return c == U',' || c == U'，' || c == U'、' || c == U';' || c == U'；';
}

// Empty pieces are dropped after trimming, so "1-3, ,5;" gives two pieces.
std::vector<std::string> range_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  auto flush = [&] {
    std::string_view trimmed = util::trim_white_space(current);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
    current.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // Advances i past one whole code point, so appending the bytes from start to i never splits a
    // multibyte character.
    char32_t c = util::next_code_point(text, i);
    if (is_piece_separator(c))
      flush();
    else
      current.append(text.substr(start, i - start));
  }
  // The last piece has no separator after it.
  flush();
  return pieces;
}

}  // namespace

util::Result<std::vector<SplitPart>> plan_split(uint64_t page_count, uint8_t mode,
                                                uint64_t pages_per_part, std::string_view ranges) {
  std::vector<SplitPart> parts;
  if (mode == 1) {
    const uint64_t n = pages_per_part == 0 ? 1 : pages_per_part;
    // Ceiling division: 10 pages with n = 3 gives 3 + 1 = 4 parts; 0 pages gives no parts.
    const uint64_t count = page_count / n + (page_count % n != 0 ? 1 : 0);
    // For example, 4 parts give labels 01 to 04, and 120 parts give 001 to 120.
    const size_t width = std::max<size_t>(2, std::to_string(count).size());
    for (uint64_t k = 1; k <= count; ++k) {
      SplitPart part;
      std::string number = std::to_string(k);
      part.label = std::string(width - number.size(), '0') + number;
      // The min clips the last part: with 10 pages and n = 3, part 4 holds only page 9.
      for (uint64_t p = (k - 1) * n; p < std::min(page_count, k * n); ++p) part.pages.push_back(p);
      parts.push_back(std::move(part));
    }
    return parts;
  }
  if (mode == 2) {
    auto pieces = range_pieces(ranges);
    if (pieces.empty()) return util::make_error(kNoSplitRangesText);
    for (const auto& piece : pieces) {
      auto pages = util::parse_page_ranges(piece, page_count);
      // The first piece that fails ends planning with its error; parts already built are
      // discarded.
      if (!pages) return pages.error();
      std::string shown = piece;
      shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
      parts.push_back({"第" + shown + "頁", std::move(pages.value())});
    }
    return parts;
  }
  SplitPart all;
  for (uint64_t p = 0; p < page_count; ++p) all.pages.push_back(p);
  parts.push_back(std::move(all));
  return parts;
}

}  // namespace engine
