// The watch folder: files dropped into the user's watch folder become PDF
// files in the output folder, without any window.
//
// A thread of the agent polls the folder every 3 s and takes a file once its
// size and time stayed the same for a whole pass and no other process has it
// open. Each taken file is converted by a --watchone child (the agent never
// opens a PDF or starts a converter itself); the source then moves into
// "已轉檔" or "轉檔失敗" beside it, and a notice tells the user. A file that
// cannot be moved aside is remembered and not converted again until it
// changes. The child has an outer time-limit, so a hung conversion cannot
// stop the folder for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"

namespace agent {

namespace fs = std::filesystem;

struct WatchFileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const WatchFileStamp&) const = default;
};

struct WatchHooks {
  std::function<config::AppConfig()> load_config;
  std::function<bool()> session_active;
  std::function<void(std::string_view title, std::string_view body, const fs::path& click)> notice;
  fs::path program;  // this executable; the --watchone child
  // The conversions' own limits (Office 180 s, and a LibreOffice fallback
  // as long again) plus the output pipeline.
  std::chrono::seconds child_limit{600};
  std::chrono::seconds stop_grace{10};
};
WatchHooks default_watch_hooks();

// Both absolute, and not the same folder (compared by components).
bool watch_folders_usable(std::string_view watch_in, std::string_view watch_out);
bool same_folder_by_components(std::string_view a, std::string_view b);

// Whether a file name in the watch folder is one to convert.
bool is_watch_candidate(std::string_view file_name);

class WatchFolder {
 public:
  explicit WatchFolder(WatchHooks hooks) : hooks_(std::move(hooks)) {}
  // One pass: check the settings, list the folder, convert what is ready.
  void run_pass(const std::atomic<bool>& stop);

 private:
  void convert_taken(const fs::path& watch_in, const fs::path& file, const WatchFileStamp& stamp,
                     const std::atomic<bool>& stop);
  WatchHooks hooks_;
  std::map<fs::path, WatchFileStamp> stamps_;    // candidates of the previous pass
  std::map<fs::path, WatchFileStamp> stranded_;  // converted, but could not be moved aside
};

// Passes every 3 s until stop is set (the agent sets it at exit).
void run_watch_folder(WatchHooks hooks, const std::atomic<bool>& stop);

// Converts one source into the output folder. The result file holds "OK"
// and the output path, or "E:" and the message.
int watchone(const fs::path& source, const fs::path& result_file);

}  // namespace agent
