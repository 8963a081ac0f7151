/*
 * Keeps one mutex-guarded queue of notices plus a waker callback: posting logs, appends and wakes,
 * and draining swaps the whole queue out under the lock.
 */
#include "agent/notices.h"

#include <mutex>
#include <string>
#include <utility>

#include "util/log.h"

namespace agent {

namespace {

std::mutex g_mutex;
std::vector<AgentNotice> g_queue;
std::function<void()> g_waker;

}  // namespace

void post_agent_notice(std::string_view title, std::string_view body,
                       const std::filesystem::path& click_path) {
  util::append_log(std::string(title) + " " + std::string(body));
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queue.push_back(AgentNotice{std::string(title), std::string(body), click_path});
    // The waker is copied under the lock and called only after it is released, so a waker that
    // drains at once cannot deadlock on the non-recursive g_mutex.
    waker = g_waker;
  }
  if (waker) waker();
}

std::vector<AgentNotice> take_agent_notices() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<AgentNotice> taken;
  taken.swap(g_queue);
  return taken;
}

void set_notice_waker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_waker = std::move(waker);
}

}  // namespace agent
