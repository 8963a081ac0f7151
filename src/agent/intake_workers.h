// The connections of one intake port, each on a worker thread of its own, so
// that a silent or slow sender never holds up another job.
//
// Only the listener thread calls a ConnectionWorkers. The number of live
// connections per port is bounded; when every place is taken and a
// connection waits, one of them is told to drop (its worker sees the flag
// within one poll slice): one that has delivered almost nothing over its
// last seconds (a sender dribbling a byte now and then holds a place as
// surely as a silent one), else one silent for a while. Among those, the
// one that has delivered least goes first, so a slow but real conversion
// that has moved data keeps its place longest; a sender that has only just
// connected is neither slow nor stalled yet. Until a place is made, new
// connections wait in the listen queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace agent {

// What the listener and one worker share about a connection. Only the
// worker writes; the listener reads.
struct ConnectionWatch {
  using Clock = std::chrono::steady_clock;
  // The rate is counted over the current slice and the one before it.
  static constexpr Clock::duration kRateSlice = std::chrono::seconds(2);

  const Clock::rep connected = Clock::now().time_since_epoch().count();
  std::atomic<Clock::rep> last_byte{connected};
  std::atomic<uint64_t> total_bytes{0};
  std::atomic<Clock::rep> slice_start{connected};
  std::atomic<uint64_t> slice_bytes{0};
  std::atomic<uint64_t> previous_slice_bytes{0};
  std::atomic<bool> drop{false};  // set by the listener to make room
  std::atomic<bool> done{false};  // set by the worker as its last act

  void note_bytes(uint64_t n);
  // The bytes of the last one to two slices before now.
  uint64_t recent_bytes(Clock::time_point now) const;
};

class ConnectionWorkers {
 public:
  explicit ConnectionWorkers(size_t capacity) : capacity_(capacity) {}
  ~ConnectionWorkers() { join_all(); }
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Whether every place is taken.
  bool full();
  // Whether a new connection may start: a place is free, or one was made by
  // dropping a connection that is slow (connected for two rate slices, and
  // fewer than slow_bytes over the last ones) or silent for min_quiet; the
  // slow go before the merely silent, and the one that delivered least
  // first. False: every place is busy with a sender that is moving data.
  bool make_place(std::chrono::steady_clock::duration min_quiet, uint64_t slow_bytes);
  // Runs body on a new thread; false when no thread could be started (body
  // did not run).
  bool start(std::function<void(ConnectionWatch&)> body);
  // Joins the workers that have ended.
  void join_finished();
  void join_all();
  size_t live() const;

 private:
  struct Worker {
    std::shared_ptr<ConnectionWatch> watch;
    std::thread thread;
  };
  const size_t capacity_;
  std::list<Worker> workers_;
};

}  // namespace agent
