// Message patterns: the first "{}" of a pattern is replaced by a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

inline std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  const size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace util
