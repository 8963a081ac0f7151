// What the agent reads of the settings files, fresh on every call.
#pragma once

#include <cstdint>
#include <vector>

namespace agent {

// config.txt's quick_show: show a quick-saved file in the file manager.
bool quick_show_enabled();

// The ports of presets.txt's sets, in file order.
std::vector<uint16_t> quick_set_ports();

}  // namespace agent
