// A private X server for window tests: Xvfb on a display number it picks
// itself (-displayfd), so parallel runs never race for a display. The server
// dies with the test process and is ended with this object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace testsupport {

class VirtualDisplay {
 public:
  // Starts Xvfb with one screen of this size (WIDTHxHEIGHTxDEPTH); false
  // when it cannot be started or names no display within ten seconds.
  bool start(const std::string& screen = "1280x900x24");
  // A started display, or null when Xvfb is missing or does not start.
  static std::unique_ptr<VirtualDisplay> start_new(const std::string& screen = "1280x900x24");

  // The DISPLAY value, ":N".
  const std::string& display() const { return display_; }
  // The environment for our window on this display: CUPS_SERVER names a
  // socket in `scratch` that no scheduler serves, so the printer probe
  // answers "no printers" at once; and ZEDID_NOUI=1.
  std::vector<std::pair<std::string, std::string>> window_env(
      const std::filesystem::path& scratch) const;

 private:
  platform::Child child_;
  std::string display_;
};

// Ends a window started on a display: SIGTERM, then its exit code within
// 20 s (an orderly exit gives 0); -1 when it did not exit by itself.
int terminate_window(platform::Child& window);

}  // namespace testsupport
