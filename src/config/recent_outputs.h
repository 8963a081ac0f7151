// Recent outputs: recent.txt in the data folder, newest first.
//
// One "YYYY-MM-DD HH:MM<TAB>path" line per saved output, at most 50 as
// written here. Every read-modify-write holds an flock on recent.txt.lock, so
// two processes adding at once (a quick save and the window) both keep their
// entries; the file is replaced through a temporary file and a rename. No
// operation reports a failure.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace config {

struct RecentEntry {
  std::string saved_at;  // local "YYYY-MM-DD HH:MM"
  std::string path;
};

inline constexpr size_t kRecentMax = 50;

// The given paths become the newest entries (the last given first); older
// lines of exactly these paths go. An empty list touches nothing.
void add_recent_outputs(const std::vector<std::filesystem::path>& paths);

// Lines without a TAB are skipped; not cut to 50.
std::vector<RecentEntry> load_recent_outputs();

// Drops every entry naming this file, compared as paths (same_path).
void remove_recent_output(const std::filesystem::path& path);

// Deletes recent.txt; the files it lists stay.
void clear_recent_outputs();

// "YYYY-MM-DD HH:MM" of a local time.
std::string recent_time_text(const std::tm& local);

}  // namespace config
