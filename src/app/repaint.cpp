/*
 * Keeps the earliest wanted frame time in a Shared block that all copies of a handle share, behind
 * one mutex. request_after lowers the deadline and wakes the loop from other threads;
 * take_deadline hands it over and clears it. After shutdown, requests change nothing.
 */
#include "app/repaint.h"

#include <utility>

namespace app {

RepaintHandle::RepaintHandle() : s_(std::make_shared<Shared>()) {}

RepaintHandle::RepaintHandle(std::function<void()> wake) : s_(std::make_shared<Shared>()) {
  s_->wake = std::move(wake);
}

void RepaintHandle::request() const { request_after(std::chrono::milliseconds(0)); }

void RepaintHandle::request_after(std::chrono::milliseconds delay) const {
  std::lock_guard lock(s_->mutex);
  if (!s_->alive) return;
  auto at = Clock::now() + delay;
  // Example: with the deadline at now+100 ms, request() moves it to now, and a later
  // request_after(500) leaves it there.
  if (!s_->deadline || at < *s_->deadline) s_->deadline = at;
  // Another thread must wake the loop, which may sleep toward a later deadline.
  if (s_->wake && std::this_thread::get_id() != s_->loop_thread) s_->wake();
}

std::optional<RepaintHandle::Clock::time_point> RepaintHandle::take_deadline() const {
  std::lock_guard lock(s_->mutex);
  auto d = s_->deadline;
  s_->deadline.reset();
  return d;
}

std::optional<RepaintHandle::Clock::time_point> RepaintHandle::deadline() const {
  std::lock_guard lock(s_->mutex);
  return s_->deadline;
}

void RepaintHandle::set_loop_thread(std::thread::id id) const {
  std::lock_guard lock(s_->mutex);
  s_->loop_thread = id;
}

void RepaintHandle::shutdown() const {
  std::lock_guard lock(s_->mutex);
  s_->alive = false;
  s_->wake = nullptr;
}

bool RepaintHandle::alive() const {
  std::lock_guard lock(s_->mutex);
  return s_->alive;
}

}  // namespace app
