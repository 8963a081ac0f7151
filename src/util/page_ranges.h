// Page-range texts such as "1,3-5" -> 0-based page indexes.
//
// Full-width digits and the full-width/ideographic comma and dashes count as
// their ASCII forms; white space anywhere is ignored; an open end means the
// first or last page; a reversed range runs backwards. Duplicates and the
// text's order are kept. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

// Errors: "頁面範圍「piece」看不懂或超過總頁數 N" for the first bad piece
// (as normalised), "頁面範圍沒有任何一頁" for a text of separators only.
Result<std::vector<uint64_t>> parse_page_ranges(std::string_view text, uint64_t page_count);

}  // namespace util
