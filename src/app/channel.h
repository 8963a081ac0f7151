// An unbounded many-to-one channel between threads.
//
// Senders are copyable and may live on any thread; the one Receiver belongs
// to its consumer. send() never blocks and returns false once the Receiver is
// gone, so a job that finishes after the window has closed drops its event
// quietly. recv() blocks until a value arrives or every Sender is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app {

template <typename T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the value is dropped) or the sender is empty.
    bool send(T value) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
      }
      s_->ready.notify_one();
      return true;
    }

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        --s_->senders;
      }
      s_->ready.notify_all();
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
      if (!s_) return std::nullopt;
      std::lock_guard lock(s_->mutex);
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

    // Blocks; nullopt once the queue is empty and no sender is left.
    std::optional<T> recv() {
      if (!s_) return std::nullopt;
      std::unique_lock lock(s_->mutex);
      s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

    // Later sends fail; queued values are dropped.
    void close() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->queue.clear();
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace app
