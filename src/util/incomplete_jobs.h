// Received jobs whose stream ended inside the document, kept in `work` as
// incomplete-<stem>.pdf so that what arrived can be looked at. They are kept
// for diagnosis only, so they are bounded: a day's life (finished work files
// get a week) and a total size, beyond which the oldest go first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace util {

inline constexpr std::string_view kIncompletePrefix = "incomplete-";
inline constexpr std::chrono::seconds kIncompleteLife{86400};
inline constexpr uint64_t kIncompleteTotalBytes = uint64_t{256} << 20;

// "incomplete-<anything>.pdf".
bool is_incomplete_job_name(std::string_view file_name);

// Removes kept incomplete jobs of folder (top level, plain files only),
// oldest first, until the rest total at most max_total bytes. Returns how
// many went.
size_t trim_incomplete_jobs(const std::filesystem::path& folder,
                            uint64_t max_total = kIncompleteTotalBytes);

}  // namespace util
