/*
 * Parses page-range text in two steps. normalise rewrites it to ASCII commas, dashes and digits
 * with white space removed. parse_page_ranges then splits the result on commas and expands each
 * piece into 0-based indexes, with read_number checking each bound.
 */
#include "util/page_ranges.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "util/utf8.h"
#include "util/white_space.h"

namespace util {
namespace {

std::string normalise(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp == U'、' || cp == U'，' || cp == U';') {
      out += ',';
    } else if (cp == U'－' || cp == U'～' || cp == U'~' || cp == U'–') {
      out += '-';
    } else if (cp >= U'０' && cp <= U'９') {
      out += static_cast<char>('0' + (cp - U'０'));
    } else if (is_white_space(cp)) {
      // dropped
    } else {
      // Anything else, including bytes that are not valid UTF-8, is copied unchanged and later
      // shows up in the error's piece.
      out.append(text.substr(start, i - start));  // invalid bytes stay as they were
    }
  }
  return out;
}

// An optional "+" and ASCII digits fitting 64 bits.
bool read_number(std::string_view s, uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both checks are needed: ec rejects values beyond 64 bits, and the end pointer rejects trailing
  // text, such as the "2-3" left over from "1-2-3".
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Result<std::vector<uint64_t>> parse_page_ranges(std::string_view text, uint64_t page_count) {
  const std::string norm = normalise(text);
  std::vector<uint64_t> pages;
  // Text that is empty after normalising selects every page in order; with page_count 0 this is an
  // empty success, unlike the error at the end.
  if (norm.empty()) {
    for (uint64_t p = 0; p < page_count; ++p) pages.push_back(p);
    return pages;
  }
  std::string_view rest = norm;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) {
      uint64_t a = 0;
      uint64_t b = 0;
      size_t dash = piece.find('-');
      bool ok;
      if (dash == std::string_view::npos) {
        ok = read_number(piece, a);
        b = a;
      } else {
        std::string_view left = piece.substr(0, dash);
        std::string_view right = piece.substr(dash + 1);
        // Only the first dash splits the piece: "-3" means 1 to 3, "4-" means 4 to page_count, and
        // a lone "-" means every page.
        ok = (left.empty() ? (a = 1, true) : read_number(left, a)) &&
             (right.empty() ? (b = page_count, true) : read_number(right, b));
      }
      if (!ok || a < 1 || b < 1 || a > page_count || b > page_count)
        return make_error("頁面範圍「" + std::string(piece) + "」看不懂或超過總頁數 " +
                          std::to_string(page_count));
      if (a <= b) {
        for (uint64_t p = a; p <= b; ++p) pages.push_back(p - 1);
      } else {
        // b is at least 1 here, so counting down never wraps: "5-3" gives indexes 4, 3, 2.
        for (uint64_t p = a; p >= b; --p) pages.push_back(p - 1);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached when every piece was empty, as in ",,".
  if (pages.empty()) return make_error("頁面範圍沒有任何一頁");
  return pages;
}

}  // namespace util
