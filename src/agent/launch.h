// Starting the other process roles detached from the agent or the window.
#pragma once

#include <optional>
#include <string>

namespace agent {

// Starts the window process (with "--show" from the tray, with nothing when
// a job waits in the inbox). Does nothing while ZEDID_NOUI is present. A
// failed start is ignored.
void start_ui_process(const std::optional<std::string>& arg = std::nullopt);

// Starts "<exe> --agent" detached; a failed start is ignored. Looks at no
// environment value: the window calls it when no agent answers.
void start_agent_process();

}  // namespace agent
