#include "agent/quick_save.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "agent/notices.h"
#include "platform/process.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/result.h"
#include "util/result_file.h"
#include "util/stale_work_files.h"
#include "util/unique_fd.h"

namespace agent {

namespace {

// How the child ended, in words for the log and the notice.
std::string child_end_text(const std::optional<platform::ExitStatus>& status, bool timed_out) {
  if (!status) return "快存子程序無法啟動";
  if (timed_out) return "快存子程序超過時間限制，已結束";
  if (status->exited) return "快存子程序結束碼 " + std::to_string(status->code);
  if (status->signal != 0) {
    const char* name = sigabbrev_np(status->signal);
    return "快存子程序被訊號 " + std::to_string(status->signal) +
           (name ? std::string("（SIG") + name + "）" : std::string()) + "結束";
  }
  return "快存子程序結束";
}

}  // namespace

QuickSaveWorkers::QuickSaveWorkers(QuickSaveSettings settings, QuickSaveHooks hooks)
    : settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      abandon_event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QuickSaveWorkers::~QuickSaveWorkers() { stop(std::chrono::milliseconds(0)); }

size_t default_quick_children() { return std::max<size_t>(2, std::thread::hardware_concurrency()); }

void QuickSaveWorkers::start(QuickSaveJob job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) {
    // The agent is closing: the job waits in the inbox for the window.
    std::rename(job.claimed_path.c_str(), job.inbox_path.c_str());
    return;
  }
  // Join the workers that have ended, so a long-running agent keeps no dead threads.
  for (std::thread::id id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
  ++running_;
  if (workers_ >= std::max<size_t>(1, settings_.max_children)) {
    waiting_.push_back(std::move(job));
    return;
  }
  // A job that finds a place is running from here on, never "waiting".
  auto first = std::make_shared<QuickSaveJob>(std::move(job));
  try {
    threads_.emplace_back([this, first] { run_queue(std::move(*first)); });
    ++workers_;
    return;
  } catch (const std::system_error&) {
  }
  // No thread to be had. Running workers take the job in turn; with none,
  // it goes back to the inbox for the window.
  if (workers_ > 0) {
    waiting_.push_back(std::move(*first));
    return;
  }
  --running_;
  lock.unlock();
  std::rename(first->claimed_path.c_str(), first->inbox_path.c_str());
  util::append_log("快存無法開始，工作留在收件匣：" + first->inbox_path.string());
  if (hooks_.open_window) hooks_.open_window();
}

void QuickSaveWorkers::run_queue(QuickSaveJob first) {
  work(std::move(first));
  std::unique_lock<std::mutex> lock(mutex_);
  --running_;
  changed_.notify_all();
  while (!waiting_.empty() && !abandon_) {
    QuickSaveJob job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    work(std::move(job));
    lock.lock();
    --running_;
    changed_.notify_all();
  }
  --workers_;
  finished_.push_back(std::this_thread::get_id());
  changed_.notify_all();
}

void QuickSaveWorkers::claim_and_start(const fs::path& inbox_path, bool is_set, uint16_t set_port) {
  QuickSaveJob job;
  job.inbox_path = inbox_path;
  job.claimed_path = inbox_path;
  job.claimed_path.replace_extension("quick");
  job.is_set = is_set;
  job.set_port = set_port;
  if (std::rename(job.inbox_path.c_str(), job.claimed_path.c_str()) != 0) return;
  start(std::move(job));
}

size_t QuickSaveWorkers::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void QuickSaveWorkers::stop(std::chrono::milliseconds grace) {
  std::list<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // Jobs that never started wait in the inbox for the window.
    for (const QuickSaveJob& job : waiting_) {
      std::rename(job.claimed_path.c_str(), job.inbox_path.c_str());
      util::append_log("收件程式結束，未完成的快存留在收件匣：" + job.inbox_path.string());
    }
    running_ -= waiting_.size();
    waiting_.clear();
    changed_.wait_for(lock, grace, [this] { return running_ == 0; });
    abandon_ = true;
    changed_.notify_all();
    if (abandon_event_) {
      // Should it fail, the workers still see abandon_ within 50 ms.
      const uint64_t one = 1;
      const ssize_t written = write(abandon_event_.get(), &one, sizeof one);
      (void)written;
    }
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

void QuickSaveWorkers::work(QuickSaveJob job) {
  fs::path result = util::new_work_file_path("txt");
  platform::SpawnOptions o;
  o.argv = {settings_.program.string(), "--quick", job.claimed_path.string(), result.string()};
  if (job.is_set) o.argv.push_back(std::to_string(job.set_port));
  // Its own group, so a time-out also reaches qpdf under it.
  o.new_process_group = true;

  // Ends with us: a killed agent leaves no save running behind it.
  o.die_with_parent = true;

  bool abandoned = false;
  bool timed_out = false;
  std::optional<platform::ExitStatus> status;
  pid_t child_pid = 0;
  auto started = platform::spawn(o);
  if (started) {
    platform::Child child = std::move(started.value());
    child_pid = child.pid();
    auto deadline = std::chrono::steady_clock::now() + settings_.child_limit;
    // The child's end wakes this wait at once through its process fd (the
    // saved notice then follows the save without a polling delay); without
    // one, the wait looks every 50 ms.
    util::UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, child_pid, 0)));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if ((status = child.poll())) break;
      if (abandon_) {
        abandoned = true;
        child.kill_and_reap();
        status = child.poll();
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        child.kill_and_reap();
        status = child.poll();
        timed_out = true;
        util::append_log("快存子程序超過時間限制，已結束：" + job.claimed_path.string());
        break;
      }
      if (ended && abandon_event_) {
        lock.unlock();
        pollfd waits[2] = {{ended.get(), POLLIN, 0}, {abandon_event_.get(), POLLIN, 0}};
        ::poll(waits, 2, 50);
        lock.lock();
      } else {
        changed_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    // A child that crashed leaves its own children (qpdf) in its group.
    kill(-child_pid, SIGKILL);
  }
  // What the child had in work is nobody's now.
  if (child_pid > 0) util::remove_dead_work_files(util::data_subfolder("work").path, child_pid);

  util::SavedFileResult r = util::read_quick_result(result);
  if (r.ok) {
    fs::path saved = r.text;
    post_agent_notice(kQuickSavedTitle, saved.string(), saved);
    if (hooks_.after_saved) hooks_.after_saved(saved);
  } else {
    std::rename(job.claimed_path.c_str(), job.inbox_path.c_str());
    if (abandoned) {
      util::append_log("收件程式結束，未完成的快存留在收件匣：" + job.inbox_path.string());
    } else {
      // The reason always reaches the log: the child's own text, and how it
      // ended when that says more (a crash, a kill, no result written).
      std::string body = r.text;
      const bool plain_failure = status && status->exited && status->code == 1 && !r.text.empty();
      if (!plain_failure) {
        std::string how = child_end_text(status, timed_out);
        body = body.empty() ? how : body + "（" + how + "）";
      }
      post_agent_notice(kQuickFailedTitle, body);
      if (hooks_.open_window) hooks_.open_window();
    }
  }
  util::discard_result_file(result);
}

size_t return_orphaned_quick_jobs(const fs::path& inbox) {
  size_t returned = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(inbox, ec)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".quick" || !entry.is_regular_file(ec)) continue;
    util::UniqueFd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) continue;
    // A running child holds the lock; its job is still being saved.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      fs::path back = p;
      back.replace_extension("pdf");
      if (std::rename(p.c_str(), back.c_str()) == 0) {
        ++returned;
        util::append_log("快存未完成的工作已放回收件匣：" + back.string());
      }
    }
  }
  return returned;
}

}  // namespace agent
