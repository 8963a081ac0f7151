// One-page PDFs whose objects name themselves, and objects shared or missing
// in ways a walk over the file has to take as PDFium does: rows of the
// construct pages (construct_pages.h), in the same frame (200 x 200 points,
// the corner squares, the word).
#pragma once

#include <vector>

#include "construct_pages.h"

namespace enginetest {

std::vector<ConstructPage> self_reference_pages();

// `rows` followed by self_reference_pages().
std::vector<ConstructPage> with_self_references(std::vector<ConstructPage> rows);

}  // namespace enginetest
