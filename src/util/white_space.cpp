#include "util/white_space.h"

#include <cstddef>

#include "util/utf8.h"

namespace util {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  // From the front: code point by code point.
  while (begin < end) {
    size_t i = begin;
    if (!is_white_space(next_code_point(text, i))) break;
    begin = i;
  }
  // From the back: step to the start of the last sequence (at most 4 bytes).
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    size_t i = start;
    char32_t cp = next_code_point(text, i);
    if (i != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace util
