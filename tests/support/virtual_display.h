// A private X server for window tests: Xvfb on a display number it picks
// itself (-displayfd), so parallel runs never race for a display. The server
// dies with the test process and is ended with this object.
#pragma once

#include <memory>
#include <string>

#include "platform/process.h"

namespace testsupport {

class VirtualDisplay {
 public:
  // Starts Xvfb with one screen of this size (WIDTHxHEIGHTxDEPTH); false
  // when it cannot be started or names no display within ten seconds.
  bool start(const std::string& screen = "1280x900x24");
  // A started display, or null: for a suite's SetUpTestSuite.
  static std::unique_ptr<VirtualDisplay> start_new(const std::string& screen = "1280x900x24");

  // The DISPLAY value, ":N".
  const std::string& display() const { return display_; }

 private:
  platform::Child child_;
  std::string display_;
};

}  // namespace testsupport
