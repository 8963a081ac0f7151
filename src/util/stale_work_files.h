// Working files left behind by processes that no longer run.
//
// Every working file in `work` is named <ns>_<pid>_<counter>.<ext> by
// new_work_file_path, so its owner is known: a received job cut off when the
// agent died (.part), the scratch files of a killed or crashed save. Once
// that process is gone nobody will finish or remove them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace util {

// The pid of a working-file name, when the name has that form.
std::optional<pid_t> work_file_owner(std::string_view file_name);

// Whether a process with this pid exists (another user's counts).
bool process_exists(pid_t pid);

// Removes the plain files of `folder` (top level only) whose owner no longer
// runs; with `only_pid`, just that process's files. Returns how many went.
size_t remove_dead_work_files(const std::filesystem::path& folder,
                              std::optional<pid_t> only_pid = std::nullopt);

}  // namespace util
