// The live connections of one share, shared by its accept thread and its
// connection threads.
//
// A share serves at most `capacity` connections at once, so idle or slow
// clients cannot pile up threads. A connection still waiting for its request
// line can be evicted to make room for a new one (the oldest first): a phone
// sends its request line at once, a client that connects and stays silent
// loses its place. A connection that is sending a file is never evicted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace share {

class ConnectionSlots {
 public:
  explicit ConnectionSlots(int capacity) : capacity_(capacity) {}

  // For the accept thread: takes a slot for the socket, evicting the oldest
  // waiting connection when full. Returns the connection's id, or 0 when
  // every slot is busy sending.
  uint64_t admit(int fd);
  // Undoes admit() when the connection's thread could not be started.
  void cancel(uint64_t id);

  // For the connection thread, once its request line is read: false when it
  // was evicted meanwhile (its socket is shut down; answer nothing).
  bool finish_waiting(uint64_t id);
  // The connection thread's last call on this object.
  void leave(uint64_t id);

  // Waits until no connection thread is left or the time is up.
  bool wait_idle(std::chrono::milliseconds timeout);

  int threads() const;

 private:
  struct Waiting {
    uint64_t id;
    int fd;
  };

  const int capacity_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Waiting> waiting_;  // oldest first
  std::list<uint64_t> evicted_;
  int slots_used_ = 0;  // admitted and not evicted
  int threads_ = 0;     // admitted, evicted or not, until leave()
  uint64_t next_id_ = 1;
};

}  // namespace share
