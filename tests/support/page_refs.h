// Page lists for tests: the first n pages of one source PDF, unturned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "config/shared_types.h"

namespace testsupport {

inline std::vector<config::PageRef> pages(const std::filesystem::path& p, uint64_t n) {
  std::vector<config::PageRef> v;
  for (uint64_t i = 0; i < n; ++i) v.push_back(config::PageRef{p, i, 0});
  return v;
}

}  // namespace testsupport
