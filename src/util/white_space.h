// Unicode White_Space without ICU: the property's full list is short and
// fixed, so it is spelled out here.
#pragma once

#include <string_view>

namespace util {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

// The text without white space at either end. Invalid UTF-8 bytes are not
// white space and stay.
std::string_view trim_white_space(std::string_view text);

}  // namespace util
