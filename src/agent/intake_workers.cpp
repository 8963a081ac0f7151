/*
 * Runs each connection of one port on a thread of its own and, when every place is taken, picks
 * one connection to drop. The worker reports its traffic through its ConnectionWatch with
 * note_bytes, which keeps a count over two rate slices in atomics. The listener thread reads those
 * in make_place and only sets the chosen connection's drop flag; the worker is left to see the
 * flag and end. Ended workers are joined and taken off the list at each call to full, make_place
 * or start.
 */
#include "agent/intake_workers.h"

#include <system_error>
#include <tuple>
#include <utility>

namespace agent {

void ConnectionWatch::note_bytes(uint64_t n) {
  const Clock::time_point now = Clock::now();
  const Clock::time_point start{Clock::duration(slice_start.load())};
  // The slice rolls over at the first byte after it ended, and the new slice starts at now. The
  // old count becomes the previous slice only when that slice ended less than one slice ago.
  // Example: a slice began at 0 s; bytes at 3 s keep its count, while bytes at 5 s set the
  // previous count to 0.
  if (now - start >= kRateSlice) {
    previous_slice_bytes = now - start < 2 * kRateSlice ? slice_bytes.load() : 0;
    slice_bytes = 0;
    slice_start = now.time_since_epoch().count();
  }
  slice_bytes += n;
  total_bytes += n;
  last_byte = now.time_since_epoch().count();
}

uint64_t ConnectionWatch::recent_bytes(Clock::time_point now) const {
  const Clock::time_point start{Clock::duration(slice_start.load())};
  // Judged by the age of the current slice. Under one slice, both counts are recent; between one
  // and two, only the current one is. With no note_bytes for two slices, nothing counts.
  if (now - start >= 2 * kRateSlice) return 0;
  if (now - start >= kRateSlice) return slice_bytes.load();
  return slice_bytes.load() + previous_slice_bytes.load();
}

size_t ConnectionWorkers::live() const {
  size_t n = 0;
  for (const Worker& w : workers_)
    if (!w.watch->done.load() && !w.watch->drop.load()) ++n;
  return n;
}

void ConnectionWorkers::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // done is the worker's last write, so the join here does not wait on a running body.
    if (it->watch->done.load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Blocks until every worker ends, including any not yet told to drop.
void ConnectionWorkers::join_all() {
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
}

bool ConnectionWorkers::full() {
  join_finished();
  return live() >= capacity_;
}

bool ConnectionWorkers::make_place(std::chrono::steady_clock::duration min_quiet,
                                   uint64_t slow_bytes) {
  join_finished();
  if (live() < capacity_) return true;
  using Clock = ConnectionWatch::Clock;
  const Clock::time_point now = Clock::now();
  auto at = [](Clock::rep rep) { return Clock::time_point(Clock::duration(rep)); };
  // Smaller goes first: slow before merely silent, then fewer bytes, then
  // the longest silence.
  using Key = std::tuple<bool, uint64_t, Clock::rep>;
  ConnectionWatch* chosen = nullptr;
  Key chosen_key{};
  for (Worker& w : workers_) {
    ConnectionWatch& watch = *w.watch;
    if (watch.done.load() || watch.drop.load()) continue;
    const Clock::rep last = watch.last_byte.load();
    const bool silent = now - at(last) >= min_quiet;
    // A connection younger than two slices (4 s) is never slow. It can still be silent, since
    // last_byte starts at connected.
    const bool slow = now - at(watch.connected) >= 2 * ConnectionWatch::kRateSlice &&
                      watch.recent_bytes(now) < slow_bytes;
    if (!silent && !slow) continue;
    // Tuples compare in order, and !slow is false for the slow. Example: A is slow with 500 bytes
    // and B is silent with 100; A's key (false, 500, …) is smaller than B's, so A goes.
    const Key key{!slow, watch.total_bytes.load(), last};
    if (!chosen || key < chosen_key) {
      chosen = &watch;
      chosen_key = key;
    }
  }
  if (!chosen) return false;
  chosen->drop = true;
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
