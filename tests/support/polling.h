// Waiting for what a test means, with a deadline instead of a fixed sleep,
// and the small looks at the file system and the process table those waits
// poll.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Polls `cond` every 20 ms until it holds or `limit` has passed; its last value.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// The entries of `dir` with the extension `ext` (every entry when empty),
// sorted; none when the folder cannot be read.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir,
                                            const std::string& ext = "");

// The process is gone, or a zombie waiting for a reaper that never comes in
// a container.
bool process_ended(pid_t pid);

}  // namespace testsupport
