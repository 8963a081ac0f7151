#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pdfium/pdfium_api.h"

namespace pdfium {
namespace {

// A thread that takes the engine lock page by page in a tight loop must let
// a thread that asked in between go first, not keep it for the whole loop.
TEST(TurnMutex, AWaitingThreadGetsItBeforeALoopTakesItAgain) {
  TurnMutex engine;
  std::atomic<uint64_t> rounds{0};
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      std::lock_guard<TurnMutex> page(engine);
      rounds.fetch_add(1);
    }
  });
  while (rounds < 1000) std::this_thread::yield();
  uint64_t worst = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint64_t asked = rounds.load();
    {
      std::lock_guard<TurnMutex> render(engine);
      worst = std::max(worst, rounds.load() - asked);
    }
    std::this_thread::yield();
  }
  stop = true;
  loop.join();
  // The loop may finish the page it holds and the one it queued before us.
  EXPECT_LE(worst, 2u);
}

}  // namespace
}  // namespace pdfium
