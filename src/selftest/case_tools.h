// Small helpers the engine cases share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "config/shared_types.h"
#include "util/result.h"

namespace selftest {

// Pages by 1-based number, unturned.
inline std::vector<config::PageRef> pages_of(const std::filesystem::path& file,
                                             std::initializer_list<uint64_t> numbers) {
  std::vector<config::PageRef> out;
  for (uint64_t n : numbers) out.push_back({file, n - 1, 0});
  return out;
}

// A pipeline run's outcome as a case outcome (the path written is not needed).
inline util::Status as_status(const util::Result<std::filesystem::path>& r) {
  if (r.ok()) return util::Ok{};
  return r.error();
}

}  // namespace selftest
