// The watch folder's validation line, and whether the agent may watch.
#pragma once

#include <string_view>

namespace app {

enum class WatchCheck { kNoSource, kNoOutput, kSameFolder, kOk };

// Both texts are cut of white space at both ends first. The source must be
// an existing folder given as an absolute path (a symbolic link does not
// count); the output an
// absolute path (it need not exist); the two must differ component by
// component, so a trailing "/" makes no difference.
WatchCheck check_watch_folders(std::string_view source, std::string_view output);

// The line under the watch controls, shown while watching is on.
const char* watch_check_text(WatchCheck check);

}  // namespace app
