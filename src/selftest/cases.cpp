// The case list, in run order, and the --selftest entry.
#include <cstdio>
#include <string>
#include <vector>

#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/selftest.h"

namespace selftest {

std::vector<CaseGroup> all_case_groups() {
  // run_groups receives them in this order. cases_samples stays last so the sample files run after
  // every built-in case.
  return {
      cases_file_names,
      cases_page_ranges,
      cases_settings,
      cases_engine_gate,
      cases_page_assembly,
      cases_pages_per_sheet,
      cases_rotated_placement,
      cases_tiled_watermark,
      cases_letterhead,
      cases_protection,
      cases_compression,
      cases_page_pictures,
      cases_damaged_input,
      cases_merged_bookmarks,
      cases_colour,
      cases_header_footer,
      cases_numbering_rules,
      cases_share_one_file,
      cases_share_two_files,
      cases_qr_and_lan,
      cases_split,
      cases_recent_outputs,
      cases_printing,
      cases_context_menu,
      cases_virtual_printers,
      cases_orientation,
      cases_quick_sets,
      cases_agent,
      cases_office_fallback,
      cases_samples,
  };
}

int run_selftest(const std::vector<std::string>& samples) {
  try {
    // A SelftestAbort thrown in any group ends the whole run with its message on stderr and exit
    // code 1. Otherwise the exit code comes from exit_code_for over the groups' results.
    return exit_code_for(run_groups(all_case_groups(), samples, stdout));
  } catch (const SelftestAbort& abort) {
    std::fprintf(stderr, "自測中止：%s\n", abort.what());
    return 1;
  }
}

}  // namespace selftest
