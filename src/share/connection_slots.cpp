#include "share/connection_slots.h"

#include <sys/socket.h>

#include <algorithm>

namespace share {

uint64_t ConnectionSlots::admit(int fd) {
  std::lock_guard lock(mutex_);
  if (slots_used_ >= capacity_ && !waiting_.empty()) {
    // Under the lock, so the owner cannot have closed the fd (and the number
    // cannot have been reused) yet: it closes only after finish_waiting().
    const Waiting oldest = waiting_.front();
    waiting_.pop_front();
    shutdown(oldest.fd, SHUT_RDWR);
    evicted_.push_back(oldest.id);
    --slots_used_;
  }
  if (slots_used_ >= capacity_) return 0;
  const uint64_t id = next_id_++;
  waiting_.push_back({id, fd});
  ++slots_used_;
  ++threads_;
  return id;
}

void ConnectionSlots::cancel(uint64_t id) { leave(id); }

bool ConnectionSlots::finish_waiting(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; });
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  return true;
}

void ConnectionSlots::leave(uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    auto w = std::find_if(waiting_.begin(), waiting_.end(),
                          [&](const Waiting& x) { return x.id == id; });
    auto e = std::find(evicted_.begin(), evicted_.end(), id);
    if (w != waiting_.end()) {
      waiting_.erase(w);
      --slots_used_;
    } else if (e != evicted_.end()) {
      evicted_.erase(e);  // its slot went to the connection that evicted it
    } else {
      --slots_used_;
    }
    --threads_;
  }
  idle_.notify_all();
}

bool ConnectionSlots::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return threads_ == 0; });
}

int ConnectionSlots::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace share
