/*
 * Builds the comparison key that same_path compares.
 */
#include "config/shared_types.h"

#include <cstddef>

namespace config {

std::string path_key(std::string_view path) {
  std::string key;
  if (!path.empty() && path.front() == '/') key = "/";
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // Skipping empty parts drops doubled and trailing slashes: "/x//a/" gives "/", then "x" and
    // "a", so the key is "/x/a". ".." parts stay.
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    i = end + 1;
  }
  return key;
}

bool same_path(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

}  // namespace config
