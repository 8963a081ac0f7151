#include "agent/intake_workers.h"

#include <system_error>

namespace agent {

size_t ConnectionWorkers::live() const {
  size_t n = 0;
  for (const Worker& w : workers_)
    if (!w.watch->done.load() && !w.watch->drop.load()) ++n;
  return n;
}

void ConnectionWorkers::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->watch->done.load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionWorkers::join_all() {
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
}

bool ConnectionWorkers::full() {
  join_finished();
  return live() >= capacity_;
}

bool ConnectionWorkers::make_place(std::chrono::steady_clock::duration min_quiet) {
  join_finished();
  if (live() < capacity_) return true;
  Worker* quietest = nullptr;
  for (Worker& w : workers_) {
    if (w.watch->done.load() || w.watch->drop.load()) continue;
    if (!quietest || w.watch->last_byte.load() < quietest->watch->last_byte.load()) quietest = &w;
  }
  if (!quietest) return true;
  const auto silent_since = ConnectionWatch::Clock::time_point(
      ConnectionWatch::Clock::duration(quietest->watch->last_byte.load()));
  if (ConnectionWatch::Clock::now() - silent_since < min_quiet) return false;
  quietest->watch->drop = true;
  return true;
}

bool ConnectionWorkers::start(std::function<void(ConnectionWatch&)> body) {
  join_finished();
  auto watch = std::make_shared<ConnectionWatch>();
  try {
    std::thread t([watch, body = std::move(body)] {
      body(*watch);
      watch->done = true;
    });
    workers_.push_back(Worker{std::move(watch), std::move(t)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace agent
