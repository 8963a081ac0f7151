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

namespace agent {

struct AgentNotice {
  std::string title;
  std::string body;
  std::filesystem::path click_path;  // empty: a click opens the window
};

// Logs "title body", queues the notice and wakes the drain.
void post_agent_notice(std::string_view title, std::string_view body,
                       const std::filesystem::path& click_path = {});

// Takes every queued notice, oldest first, leaving the queue empty.
std::vector<AgentNotice> take_agent_notices();

// How the queue wakes its drain (main loop); nullptr: nobody is woken, the
// notices wait in the queue. Set before the posting threads start.
void set_notice_waker(std::function<void()> waker);

// Text as a notification server may take it: valid UTF-8, at most max_units
// UTF-16 units, never cut inside a character (a pair counts as two units).
std::string fit_notice_text(std::string_view text, size_t max_units);

inline constexpr size_t kNoticeTitleUnits = 63;
inline constexpr size_t kNoticeBodyUnits = 255;

}  // namespace agent
