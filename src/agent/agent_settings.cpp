/*
 * Answers the agent's two settings questions by loading the configuration or the quick sets each
 * time.
 */
#include "agent/agent_settings.h"

#include "config/app_config.h"
#include "config/quick_sets.h"

namespace agent {

bool quick_show_enabled() { return config::load_config().quick_show; }

std::vector<uint16_t> quick_set_ports() {
  std::vector<uint16_t> ports;
  // One entry per set, duplicates kept; no sets gives an empty list.
  for (const config::QuickSet& set : config::load_quick_sets()) ports.push_back(set.port);
  return ports;
}

}  // namespace agent
