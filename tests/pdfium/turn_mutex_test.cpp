#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pdfium/pdfium_api.h"

namespace pdfium {
namespace {

// A thread that takes the engine lock page by page in a loop must let a
// thread that asked in between go first, not take it straight back.
TEST(TurnMutex, AThreadThatAskedGoesBeforeTheHolderTakesItAgain) {
  TurnMutex engine;
  std::string order;
  engine.lock();  // the loop holds it for one page
  std::thread render([&] {
    engine.lock();
    order += "render ";
    engine.unlock();
  });
  while (engine.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine.unlock();  // the page is done ...
  engine.lock();    // ... and the loop asks for the next one at once
  order += "next-page";
  engine.unlock();
  render.join();
  EXPECT_EQ(order, "render next-page");
  EXPECT_EQ(engine.waiting(), 0u);
}

}  // namespace
}  // namespace pdfium
