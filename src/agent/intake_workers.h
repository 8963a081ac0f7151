// The connections of one intake port, each on a worker thread of its own, so
// that a silent or slow sender never holds up another job.
//
// Only the listener thread calls a ConnectionWorkers. The number of live
// connections per port is bounded; when every place is taken, the
// connection that has been silent the longest is told to drop (its worker
// sees the flag within one poll slice), once it has been silent for a while:
// a sender that has only just connected is not stalled. Until a place is
// made, new connections wait in the listen queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace agent {

// What the listener and one worker share about a connection.
struct ConnectionWatch {
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> last_byte{Clock::now().time_since_epoch().count()};
  std::atomic<bool> drop{false};  // set by the listener to make room
  std::atomic<bool> done{false};  // set by the worker as its last act

  void note_byte() { last_byte = Clock::now().time_since_epoch().count(); }
};

class ConnectionWorkers {
 public:
  explicit ConnectionWorkers(size_t capacity) : capacity_(capacity) {}
  ~ConnectionWorkers() { join_all(); }
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Whether every place is taken.
  bool full();
  // Whether a new connection may start: a place is free, or one was made
  // by dropping the connection silent the longest, silent for at least
  // min_quiet. False: every place is busy with a sender that spoke lately.
  bool make_place(std::chrono::steady_clock::duration min_quiet);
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
