// Pages with a background (a fill over most of the page) behind marks in
// every kind of colour and drawing that removing it must keep: spot, CMYK,
// Lab and ICC colours, Type 3 text, text clips, soft masks, transfer
// functions, a small gradient, light text on a dark background. Each row
// carries, beside the page, the same page drawn with its background white,
// which is what background removal must show.
#pragma once

#include <vector>

#include "construct_pages.h"

namespace enginetest {

const std::vector<ConstructPage>& background_pages();

// The constructs of construct_pages.h, then those above: every page the
// saved-as-seen oracle judges.
const std::vector<ConstructPage>& oracle_pages();

}  // namespace enginetest
