// The case groups, each in the file of its area, in run order.
#pragma once

#include "selftest/harness.h"

namespace selftest {

void cases_file_names(SelftestRun& run);
void cases_page_ranges(SelftestRun& run);
void cases_settings(SelftestRun& run);
void cases_engine_gate(SelftestRun& run);
void cases_page_assembly(SelftestRun& run);
void cases_pages_per_sheet(SelftestRun& run);
void cases_rotated_placement(SelftestRun& run);
void cases_tiled_watermark(SelftestRun& run);
void cases_letterhead(SelftestRun& run);

}  // namespace selftest
