#include "app/options/options_values.h"

#include "app/app_state.h"
#include "app/options/options_state.h"
#include "config/app_config.h"

namespace app {
namespace {

// Each value of the panel beside the setting it edits, listed once: reading
// the values out and storing them back both go through this list, so a new
// option is added here and in OptionsValues only. `State` and `Values` are
// either one const, as the direction asks.
template <typename State, typename Values, typename Visit>
void for_each_option(State& s, Values& v, Visit&& visit) {
  visit(s.config.dir, v.dir);
  visit(s.config.after, v.after);
  visit(s.config.marks, v.marks);
  visit(s.config.split, v.split);
  visit(s.config.split_n, v.split_n);
  visit(s.config.split_ranges, v.split_ranges);
  visit(s.config.sheets, v.sheets);
  visit(s.config.fit_wide, v.fit_wide);
  visit(s.config.options, v.options);
  visit(s.output.print_printer, v.print_printer);
  visit(s.output.print_copies, v.print_copies);
  visit(s.output.print_duplex, v.print_duplex);
  visit(s.output.print_monochrome, v.print_monochrome);
  visit(s.page_view.image_dpi, v.image_dpi);
  visit(s.options.excel_sheets_text, v.excel_sheets_text);
}

}  // namespace

OptionsValues options_values(const AppState& s) {
  OptionsValues v;
  for_each_option(s, v, [](const auto& setting, auto& value) { value = setting; });
  return v;
}

void store_options_values(AppState& s, const OptionsValues& v) {
  for_each_option(s, v, [](auto& setting, const auto& value) { setting = value; });
}

}  // namespace app
