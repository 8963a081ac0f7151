#include "agent/job_names.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/cups_jobs.h"
#include "util/job_name_file.h"
#include "util/log.h"
#include "util/white_space.h"

namespace agent {

namespace fs = std::filesystem;

struct JobNameLookup::Shared {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  std::optional<platform::CupsSendingJob> job;
};

std::string usable_job_name(std::string_view name) {
  std::string trimmed(util::trim_white_space(name));
  // CUPS names a job that came without one "Untitled"; lp names what it read
  // from its standard input "(stdin)". Neither tells jobs apart.
  if (trimmed == "Untitled" || trimmed == "(stdin)") return {};
  return trimmed;
}

bool LookupSlots::try_take() {
  size_t used = used_.load();
  while (used < capacity_)
    if (used_.compare_exchange_weak(used, used + 1)) return true;
  return false;
}

void LookupSlots::give_back() { --used_; }

JobNameLookup::Ask JobNameLookup::default_ask() {
  return [](uint16_t port, std::time_t connected_at) {
    return platform::cups_sending_job(port, connected_at, kLimit);
  };
}

JobNameLookup::JobNameLookup(uint16_t port, Ask ask, std::shared_ptr<LookupSlots> slots)
    : shared_(std::make_shared<Shared>()) {
  const std::time_t connected_at = std::time(nullptr);
  if (slots && !slots->try_take()) {
    // As many look-ups as the port allows are running: this job keeps the
    // PDF's own title rather than wait for a place.
    shared_->done = true;
    return;
  }
  try {
    // Detached: a scheduler that does not answer must hold up neither the
    // intake nor the agent's exit. The thread keeps its own share of the state.
    std::thread([shared = shared_, port, connected_at, ask = std::move(ask), slots] {
      std::optional<platform::CupsSendingJob> found;
      try {
        found = ask(port, connected_at);
        if (found) found->name = usable_job_name(found->name);
      } catch (...) {
        // An exception never leaves a thread body; the job goes unnamed.
      }
      if (slots) slots->give_back();
      std::lock_guard g(shared->lock);
      shared->job = std::move(found);
      shared->done = true;
      shared->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job keeps the PDF's own title.
    if (slots) slots->give_back();
    std::lock_guard g(shared_->lock);
    shared_->done = true;
  }
}

JobNameLookup::~JobNameLookup() = default;

std::optional<platform::CupsSendingJob> JobNameLookup::job(std::chrono::milliseconds wait) {
  std::unique_lock g(shared_->lock);
  if (!shared_->answered.wait_for(g, wait, [&] { return shared_->done; })) return std::nullopt;
  return shared_->job;
}

std::string JobNameLookup::name(std::chrono::milliseconds wait) {
  const std::optional<platform::CupsSendingJob> found = job(wait);
  return found ? found->name : std::string();
}

void JobNameLookup::store_beside(const fs::path& inbox_job) {
  std::string found = name();
  if (found.empty()) return;
  if (!util::write_job_name(inbox_job, found))
    util::append_log("無法寫下列印工作的名稱：" + util::job_name_path(inbox_job).string());
}

}  // namespace agent
