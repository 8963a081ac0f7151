// The name a received print job was given by its sender, kept beside it.
//
// A job arrives over a loopback socket as a bare PDF; its name (the print
// system's job name) travels in a small side file next to it in the inbox,
// <stem>.name, holding the name as UTF-8 without a line end. The side file
// follows its job whatever the job's extension (.pdf, .quick): it is found by
// the stem. The agent writes it before the job appears in the inbox; whoever
// deletes or moves the job does the same to the side file.
// Free functions, no state: callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// <folder>/<stem>.name for <folder>/<stem>.<any extension>.
std::filesystem::path job_name_path(const std::filesystem::path& job);

// Writes the side file as a new file (never through a link); false when it
// could not be written whole (nothing is left behind then).
bool write_job_name(const std::filesystem::path& job, std::string_view name);

// The job's name; empty when there is no side file or it holds no valid UTF-8.
std::string read_job_name(const std::filesystem::path& job);

// Deletes the side file; a missing one is fine.
void remove_job_name(const std::filesystem::path& job);

// Moves the side file beside the job's new place (`moved_job`); a missing
// one is fine.
void move_job_name(const std::filesystem::path& job, const std::filesystem::path& moved_job);

// A side file younger than this may belong to a job still on its way in.
inline constexpr std::chrono::seconds kOrphanJobNameAge{600};

// Removes the side files of `inbox` (top level) older than min_age whose job
// is gone: no other file of their stem in inbox, and no job of that stem
// still being received in work (<stem>.part). Returns how many went.
size_t remove_orphan_job_names(const std::filesystem::path& inbox,
                               const std::filesystem::path& work,
                               std::chrono::system_clock::time_point now,
                               std::chrono::seconds min_age = kOrphanJobNameAge);

// The title a received job goes by: the name its sender gave it, else the
// PDF's own Title (possibly empty).
std::string received_job_title(const std::filesystem::path& job, std::string pdf_title);

}  // namespace util
