// What the output-options panel edits, as one copy: the drawing works on it
// and hands it back through an EditOptions intent when a widget changed it.
#pragma once

#include <cstdint>
#include <string>

#include "config/app_config.h"
#include "config/output_options.h"

namespace app {

struct AppState;

// A new option: a field here and one line in for_each_option
// (options_values.cpp), which pairs each field with the setting it edits.
struct OptionsValues {
  // AppConfig's settings edited in the panel.
  std::string dir;
  uint8_t after = 1;
  bool marks = true;
  uint8_t split = 0;
  uint32_t split_n = 1;
  std::string split_ranges;
  uint8_t sheets = 0;
  bool fit_wide = true;
  config::OutputOptions options;  // the job fields included
  // The run's own settings: printing to paper, image export, Excel sheets.
  std::string print_printer;
  uint16_t print_copies = 1;
  bool print_duplex = false;
  bool print_monochrome = false;
  uint32_t image_dpi = 200;
  std::string excel_sheets_text;
};

OptionsValues options_values(const AppState& state);
void store_options_values(AppState& state, const OptionsValues& values);

}  // namespace app
