// The case groups, each in the file of its area, in run order.
#pragma once

#include "selftest/harness.h"

namespace selftest {

void cases_file_names(SelftestRun& run);
void cases_page_ranges(SelftestRun& run);
void cases_settings(SelftestRun& run);

}  // namespace selftest
