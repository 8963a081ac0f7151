// Fills the first "{}" of a message pattern.
#pragma once

#include <string>
#include <string_view>

namespace app {

inline std::string fill(std::string_view pattern, const std::string& value) {
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

}  // namespace app
