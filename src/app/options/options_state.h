// The options panel and the quick-save sets: what the user is typing and the
// sets read from disk. The output options themselves live in config.options.
#pragma once

#include <string>
#include <vector>

#include "config/quick_sets.h"

namespace app {

struct OptionsState {
  std::string excel_sheets_text;
  std::vector<config::QuickSet> quick_sets;
  std::string new_set_name;
};

}  // namespace app
