// The window mode: single instance per data folder, hand-over of a second
// instance's files, --shot/--show/--set, then the window itself.
#pragma once

#include <string>
#include <vector>

namespace mainentry {

// args: the whole argument list. 0, or 1 when the window could not run.
int run_window_mode(const std::vector<std::string>& args);

}  // namespace mainentry
