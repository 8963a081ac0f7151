// Split planning: which pages go into each file when a document is saved as
// several files, and the label each file's name gets. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engine {

inline constexpr const char* kNoSplitRangesText = "請填拆分的範圍，例 1-3, 4-10";

struct SplitPart {
  std::string label;            // zero-padded part number, "第{}頁", or empty
  std::vector<uint64_t> pages;  // 0-based, in output order
};

// Mode 1: every pages_per_part pages (0 counts as 1), labels 01, 02, ...
// padded to the digits of the part count (at least 2). Mode 2: one part per
// piece of the range text cut at , ， 、 ; ；, labelled "第{piece}頁" with
// ASCII blanks removed. Any other mode: one part with every page.
util::Result<std::vector<SplitPart>> plan_split(uint64_t page_count, uint8_t mode,
                                                uint64_t pages_per_part, std::string_view ranges);

}  // namespace engine
