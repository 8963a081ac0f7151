// Picks the process mode from the first argument (exact byte match) and runs
// exactly one handler. Anything unknown, or no argument, is the window mode
// with the whole argument list (an unknown word is taken as a file).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mainentry {

using Args = std::vector<std::string>;

struct ModeHandlers {
  std::function<void()> agent;
  std::function<int(const Args&)> quick;          // arguments after the option
  std::function<int(const Args&)> watchone;       // arguments after the option
  std::function<int(const Args&)> convert;        // arguments after the option
  std::function<int(const Args&)> selftest;       // sample files
  std::function<int(const Args&)> admin_install;  // the whole list
  std::function<int(const Args&)> admin_remove;   // the whole list
  std::function<int(const Args&)> window;         // the whole list
};

// args: argv without the program name. Returns the process exit code.
int dispatch(const Args& args, const ModeHandlers& handlers);

// The real handlers of every module.
ModeHandlers real_handlers();

}  // namespace mainentry
