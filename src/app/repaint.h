// Repaint requests from any thread.
//
// A RepaintHandle is copyable and thread-safe. request() asks for a frame now,
// request_after(ms) lowers the earliest wanted deadline. The window loop reads
// and resets the deadline; the wake function (glfwPostEmptyEvent in the
// window) runs under a lifetime mutex, and shutdown() clears it before the
// toolkit is torn down, so a late job never calls into a dead toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace app {

class RepaintHandle {
 public:
  using Clock = std::chrono::steady_clock;

  // A handle with nothing behind it (requests do nothing); tests and
  // defaults.
  RepaintHandle();
  explicit RepaintHandle(std::function<void()> wake);

  void request() const;
  void request_after(std::chrono::milliseconds delay) const;

  // The earliest deadline asked for since the last take, or nullopt.
  // Window thread only.
  std::optional<Clock::time_point> take_deadline() const;
  // Peeks without clearing.
  std::optional<Clock::time_point> deadline() const;

  // The loop's own thread: its requests need no wake, since the loop computes
  // its wait after the frame (a wake would make it spin).
  void set_loop_thread(std::thread::id id) const;

  // After this every request is a no-op.
  void shutdown() const;
  bool alive() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::function<void()> wake;
    bool alive = true;
    std::optional<Clock::time_point> deadline;
    std::thread::id loop_thread;
  };
  std::shared_ptr<Shared> s_;
};

}  // namespace app
