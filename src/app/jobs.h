// One-shot job threads of the window.
//
// Every body runs inside a guard: an exception is logged and never reaches
// std::terminate (which would take every unsaved document with it). At exit
// the window waits a bounded time for running jobs; a job still running
// then (an elevation prompt nobody answers, a drawing stuck in PDFium) is
// left detached, logged and counted: the process then ends without running
// its static destructors under a thread that may still use them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

// Threads left running at exit, process-wide (every one also logged).
void note_abandoned_thread();
size_t abandoned_threads();

class JobRegistry {
 public:
  JobRegistry() = default;
  ~JobRegistry();
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // name: for the log. on_failure runs (inside the guard) when the body
  // throws, so a job can still send its final event.
  void start(std::string name, std::function<void()> body, std::function<void()> on_failure = {});

  // Joins the jobs that end within `bound`; true when none is left running.
  bool wait(std::chrono::milliseconds bound);
  // Joins every job, waiting at most `bound` for those still running; the
  // rest are left detached (logged and counted).
  void finish(std::chrono::milliseconds bound);

  size_t running() const;

 private:
  struct Job {
    std::string name;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
};

// Removes what this process left in the working folder `work`: the files
// and folders named by new_work_file_path with our pid (scratch of jobs the
// exit gave up). Names of any other form are never touched. How many went.
size_t remove_own_work_files(const std::filesystem::path& work);

}  // namespace app
