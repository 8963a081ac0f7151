// The agent's notices: what worker threads tell the user.
//
// post_agent_notice (any thread) logs the notice, appends it to one locked
// queue and wakes the main loop, which drains the queue and hands each notice
// to the presenter installed there (the desktop notifier, or none). No lock is
// held while a presenter runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_notifier.h"

namespace agent {

// What the desktop notifier shows.
using AgentNotice = platform::DesktopNotice;

// Logs "title body", queues the notice and wakes the drain.
void post_agent_notice(std::string_view title, std::string_view body,
                       const std::filesystem::path& click_path = {});

// Takes every queued notice, oldest first, leaving the queue empty.
std::vector<AgentNotice> take_agent_notices();

// How the queue wakes its drain (main loop); nullptr: nobody is woken, the
// notices wait in the queue. Set before the posting threads start.
void set_notice_waker(std::function<void()> waker);

}  // namespace agent
