#include "agent/agent_settings.h"

namespace agent {

bool quick_show_enabled() { return false; }

std::vector<uint16_t> quick_set_ports() { return {}; }

}  // namespace agent
