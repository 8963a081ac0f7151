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
void cases_protection(SelftestRun& run);
void cases_compression(SelftestRun& run);
void cases_page_pictures(SelftestRun& run);
void cases_damaged_input(SelftestRun& run);
void cases_merged_bookmarks(SelftestRun& run);
void cases_colour(SelftestRun& run);
void cases_header_footer(SelftestRun& run);
void cases_numbering_rules(SelftestRun& run);

void cases_share_one_file(SelftestRun& run);
void cases_share_two_files(SelftestRun& run);
void cases_qr_and_lan(SelftestRun& run);
void cases_split(SelftestRun& run);
void cases_recent_outputs(SelftestRun& run);
void cases_printing(SelftestRun& run);
void cases_context_menu(SelftestRun& run);
void cases_virtual_printers(SelftestRun& run);
void cases_orientation(SelftestRun& run);
void cases_quick_sets(SelftestRun& run);
// The agent, the watch folder and the listening address: one agent child
// lives through all three.
void cases_agent(SelftestRun& run);
void cases_office_fallback(SelftestRun& run);
// The sample files given on the command line, after every built-in case.
void cases_samples(SelftestRun& run);

}  // namespace selftest
