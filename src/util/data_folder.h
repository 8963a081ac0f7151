// The per-user data folder, its sub-folders and working-file names.
//
// Data folder: $ZEDID_HOME as given (empty = the current directory), else
// $XDG_DATA_HOME/QuorvelPDF, else ~/.local/share/QuorvelPDF. Folders we make
// are mode 0700: received print jobs are private. Free functions, callable
// from any thread; the only state is the working-file counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

struct FolderResult {
  fs::path path;            // returned also when creation failed
  std::error_code outcome;  // empty on success
};

FolderResult data_folder();
FolderResult data_subfolder(const std::string& name);

// work/<ns since 1970>_<pid>_<counter>.<ext>; creates nothing at the path.
fs::path new_work_file_path(const std::string& ext);

// The name part alone, from the given clock value and pid (for tests).
std::string work_file_name(uint64_t ns_since_epoch, uint32_t pid, uint32_t counter,
                           const std::string& ext);

// Copies source onto target, replacing it. The error text is os_error's
// (a full disk names the target's folder). Copying a file onto itself
// leaves it intact; a copy that fails once the target is opened removes
// the target (its old content is gone by then).
Status copy_file_with_message(const fs::path& source, const fs::path& target);

// Removes plain files older than seven days from the top level of work and
// then inbox (kept incomplete jobs: older than a day, incomplete_jobs.h),
// and the inbox's job names whose job is gone (job_name_file.h). Folders,
// links and files dated in the future stay.
void clean_old_work_files();

// One folder, against a given clock (for tests).
void clean_old_files_in(const fs::path& folder, std::chrono::system_clock::time_point now);

// mkdir -p with mode 0700 for every folder it makes.
std::error_code make_private_dirs(const fs::path& p);

}  // namespace util
