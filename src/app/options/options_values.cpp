#include "app/options/options_values.h"

#include "app/app_state.h"
#include "app/options/options_state.h"
#include "config/app_config.h"

namespace app {

OptionsValues options_values(const AppState& s) {
  OptionsValues v;
  const config::AppConfig& c = s.config;
  v.dir = c.dir;
  v.after = c.after;
  v.marks = c.marks;
  v.split = c.split;
  v.split_n = c.split_n;
  v.split_ranges = c.split_ranges;
  v.sheets = c.sheets;
  v.fit_wide = c.fit_wide;
  v.options = c.options;
  v.print_printer = s.output.print_printer;
  v.print_copies = s.output.print_copies;
  v.print_duplex = s.output.print_duplex;
  v.print_monochrome = s.output.print_monochrome;
  v.image_dpi = s.page_view.image_dpi;
  v.excel_sheets_text = s.options.excel_sheets_text;
  return v;
}

void store_options_values(AppState& s, const OptionsValues& v) {
  config::AppConfig& c = s.config;
  c.dir = v.dir;
  c.after = v.after;
  c.marks = v.marks;
  c.split = v.split;
  c.split_n = v.split_n;
  c.split_ranges = v.split_ranges;
  c.sheets = v.sheets;
  c.fit_wide = v.fit_wide;
  c.options = v.options;
  s.output.print_printer = v.print_printer;
  s.output.print_copies = v.print_copies;
  s.output.print_duplex = v.print_duplex;
  s.output.print_monochrome = v.print_monochrome;
  s.page_view.image_dpi = v.image_dpi;
  s.options.excel_sheets_text = v.excel_sheets_text;
}

}  // namespace app
