// Unicode white space (the White_Space property), for trimming texts that
// users type or that tools print.
#pragma once

#include <string>
#include <string_view>

namespace engine {

bool is_unicode_space(char32_t c);

// The text without white space at either end; invalid UTF-8 is kept as it is.
std::string trim_unicode_space(std::string_view text);

}  // namespace engine
