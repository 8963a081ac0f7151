// Quick save, the agent's side: each claimed job runs a "--quick" child,
// waited for (at most child_limit: a hostile or broken document must not hold
// a job for ever), whose result file becomes a notice. A failed job goes back
// to the inbox as .pdf and the window opens it.
//
// At most max_children children run at once (each holds a whole document and
// its PDF library): jobs beyond that wait, claimed, in arrival order, and a
// few worker threads take them one after another.
//
// A job is claimed by one rename to .quick, which the window's inbox scan
// never takes. The child holds an flock on the claimed file while it runs, so
// a .quick file nobody holds belongs to a child that died: the agent returns
// those to the inbox when it starts.
//
// Thread rules: start() and stop() may be called from any thread; stop()
// waits for every worker to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace agent {

namespace fs = std::filesystem;

struct QuickSaveJob {
  fs::path claimed_path;  // inbox/<stem>.quick
  fs::path inbox_path;    // inbox/<stem>.pdf, where a failed job returns
  bool is_set = false;
  uint16_t set_port = 0;  // unshifted, as in presets.txt
};

inline constexpr const char* kQuickSavedTitle = "已存成 PDF（點這裡跳到檔案位置）";
inline constexpr const char* kQuickFailedTitle = "快存失敗，改開輸出視窗";

// As many children as the machine has cores, and never fewer than two, so
// that one slow document does not hold up every other job.
size_t default_quick_children();

struct QuickSaveSettings {
  fs::path program;  // started as "<program> --quick <job> <result> [port]"
  std::chrono::milliseconds child_limit{std::chrono::minutes(10)};
  size_t max_children = default_quick_children();
};

struct QuickSaveHooks {
  std::function<void(const fs::path& saved)> after_saved;  // e.g. reveal when quick_show
  std::function<void()> open_window;
};

class QuickSaveWorkers {
 public:
  QuickSaveWorkers(QuickSaveSettings settings, QuickSaveHooks hooks);
  ~QuickSaveWorkers();  // stop(0)
  QuickSaveWorkers(const QuickSaveWorkers&) = delete;
  QuickSaveWorkers& operator=(const QuickSaveWorkers&) = delete;

  // Runs an already claimed job once a place is free; until then it waits
  // behind the jobs that came before it.
  void start(QuickSaveJob job);

  // Claims inbox_path (rename to .quick) and starts it; a failed rename
  // leaves the job as it is, unreported.
  void claim_and_start(const fs::path& inbox_path, bool is_set, uint16_t set_port);

  // Refuses new jobs and puts the waiting ones back as .pdf, waits up to
  // `grace` for running ones, then kills the children still running and puts
  // their jobs back as .pdf. Joins all.
  void stop(std::chrono::milliseconds grace);

  // The jobs not yet finished: running and waiting.
  size_t running() const;

 private:
  void run_queue(QuickSaveJob first);
  void work(QuickSaveJob job);

  QuickSaveSettings settings_;
  QuickSaveHooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QuickSaveJob> waiting_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // ended, not yet joined
  size_t running_ = 0;                     // jobs started and not finished, waiting ones included
  size_t workers_ = 0;                     // threads taking jobs from waiting_
  bool stopping_ = false;
  bool abandon_ = false;
  // Readable once abandon_ is set: wakes workers that wait on their child's
  // process fd rather than on changed_.
  util::UniqueFd abandon_event_;
};

// Every .quick file in `inbox` that no child holds goes back to .pdf.
// Returns how many did.
size_t return_orphaned_quick_jobs(const fs::path& inbox);

}  // namespace agent
