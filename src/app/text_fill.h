// Fills the first "{}" of a message pattern.
#pragma once

#include <string>
#include <string_view>

namespace app {

inline std::string fill(std::string_view pattern, const std::string& value) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace app
