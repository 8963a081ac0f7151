/*
 * Runs one-shot jobs on threads and tracks them so they can be joined or abandoned. Each thread
 * sets a shared done flag as its last step, so reaping joins only threads that are already
 * returning. Reaping happens in start, wait and finish, under the mutex. finish, also run by the
 * destructor with a zero bound, detaches whatever still runs. remove_own_work_files clears this
 * process's scratch from the working folder.
 */
#include "app/jobs.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "util/log.h"
#include "util/stale_work_files.h"

namespace app {

namespace {
std::atomic<size_t> g_abandoned_threads{0};
}  // namespace

void note_abandoned_thread() { g_abandoned_threads.fetch_add(1); }

size_t abandoned_threads() { return g_abandoned_threads.load(); }

// A zero bound means one reap; anything still running is then detached rather than blocking
// destruction.
JobRegistry::~JobRegistry() { finish(std::chrono::milliseconds(0)); }

void JobRegistry::start(std::string name, std::function<void()> body,
                        std::function<void()> on_failure) {
  // Shared by the thread and the job record, so the flag outlives whichever of them ends first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([name, body = std::move(body), on_failure = std::move(on_failure), done] {
    try {
      body();
    } catch (const std::exception& e) {
      util::append_log("工作 " + name + " 內部錯誤：" + e.what());
      try {
        if (on_failure) on_failure();
      } catch (...) {
      }
    } catch (...) {
      util::append_log("工作 " + name + " 內部錯誤");
      try {
        if (on_failure) on_failure();
      } catch (...) {
      }
    }
    // Set only after the body and any failure handler, so the join in reap_finished_locked returns
    // almost at once.
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  jobs_.push_back(Job{std::move(name), std::move(t), std::move(done)});
}

void JobRegistry::reap_finished_locked() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool JobRegistry::wait(std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      reap_finished_locked();
      if (jobs_.empty()) return true;
    }
    // Checked after a reap, so a zero bound still joins jobs already done before returning false.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void JobRegistry::finish(std::chrono::milliseconds bound) {
  wait(bound);
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  for (auto& j : jobs_) {
    util::append_log("結束時工作仍在執行，不再等候：" + j.name);
    j.thread.detach();
    note_abandoned_thread();
  }
  jobs_.clear();
}

size_t JobRegistry::running() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Counts jobs not yet done; finished but unreaped jobs are left out.
  for (const auto& j : jobs_) n += j.done->load() ? 0 : 1;
  return n;
}

size_t remove_own_work_files(const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(work, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (util::work_file_owner(p.filename().native()) != getpid()) continue;
    std::error_code gone;
    // A link is removed as a link; remove_all never follows one.
    if (fs::remove_all(p, gone) != 0 && !gone) ++removed;
  }
  return removed;
}

}  // namespace app
