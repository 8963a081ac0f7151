// The spinner's frame rate: which states show a spinner, and that a shown
// one asks for its next frame at the spinner's rate, not sooner.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/documents/documents_state.h"
#include "app/frame_pace.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/window/status_state.h"

namespace app {
namespace {

TEST(FramePace, SpinnerStates) {
  struct Row {
    std::string name;
    std::function<void(AppState&)> set_up;
    bool spinner;
  };
  auto printers_ready = [](AppState& s) { s.printers.readiness = PrinterReadiness::kReady; };
  const Row rows[] = {
      {"idle window", printers_ready, false},
      {"a job runs",
       [&](AppState& s) {
         printers_ready(s);
         s.status.busy_text = "儲存中…";
       },
       true},
      {"files convert",
       [&](AppState& s) {
         printers_ready(s);
         s.docs.running_conversions = 1;
       },
       true},
      {"printer probe pending, card shown", [](AppState&) {}, true},
      {"printer probe pending behind a document",
       [](AppState& s) { s.docs.documents.emplace_back(); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppState s;
    row.set_up(s);
    EXPECT_EQ(spinner_shown(s), row.spinner);
    const auto before = RepaintHandle::Clock::now();
    request_spinner_frame(s);
    const auto deadline = s.repaint.take_deadline();
    ASSERT_EQ(deadline.has_value(), row.spinner);
    if (deadline) {
      // About twelve frames a second: never the 30 or 60 of a busy loop.
      EXPECT_GE(*deadline, before + kSpinnerFrameInterval);
      EXPECT_GE(kSpinnerFrameInterval.count(), 66);
      EXPECT_LE(kSpinnerFrameInterval.count(), 100);
    }
  }
}

}  // namespace
}  // namespace app
