// The connections of one intake port, each on a worker thread of its own, so
// that a silent or slow sender never holds up another job.
//
// Only the listener thread calls a ConnectionWorkers. The number of live
// connections per port is bounded; when a new one comes and every place is
// taken, the connection that has been silent the longest is told to drop
// (its worker sees the flag within one poll slice).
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
