#include "engine/unicode_space.h"

#include "util/utf8.h"

namespace engine {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = util::next_code_point(text, i);
    // An invalid byte decodes as U+FFFD, which is not space: it is kept.
    if (!is_unicode_space(c)) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace engine
