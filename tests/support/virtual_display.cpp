#include "support/virtual_display.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "util/result.h"

#include <chrono>
#include <optional>

namespace testsupport {

bool VirtualDisplay::start(const std::string& screen) {
  platform::SpawnOptions o;
  // -noreset: by default the server resets whenever its last client leaves,
  // and a window connecting meanwhile is turned away (tests look at the
  // display through short connections of their own).
  o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  o.stdout_mode = platform::Stdio::kPipe;
  o.die_with_parent = true;
  auto child = platform::spawn(o);
  if (!child) return false;
  child_ = std::move(*child);
  // Xvfb writes the display number and a newline once it is ready.
  std::string number;
  pollfd p{child_.stdout_fd(), POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[32];
    ssize_t n = read(child_.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  if (number.find('\n') == std::string::npos) return false;
  display_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::start_new(const std::string& screen) {
  if (!platform::find_program("Xvfb")) return nullptr;
  auto d = std::make_unique<VirtualDisplay>();
  if (!d->start(screen)) return nullptr;
  return d;
}

std::vector<std::pair<std::string, std::string>> VirtualDisplay::window_env(
    const std::filesystem::path& scratch) const {
  return {{"DISPLAY", display_},
          {"CUPS_SERVER", (scratch / "no-cups.sock").string()},
          {"ZEDID_NOUI", "1"}};
}

int terminate_window(platform::Child& window) {
  kill(window.pid(), SIGTERM);
  platform::ExitStatus st = window.wait_for(std::chrono::seconds(20));
  return st.exited ? st.code : -1;
}

}  // namespace testsupport
