// The names of print jobs: what CUPS calls the job a queue is sending to one
// of our ports becomes the received document's title.
//
// The loopback protocol carries only the PDF, so when a connection arrives
// the intake starts a look-up on a thread of its own (CUPS may be slow or
// away) and, once the document is whole, waits for the answer only briefly
// before the job moves into the inbox; the name goes beside it as the side
// file of util/job_name_file.h. A raw sender (no CUPS job on that queue) gets
// no name, and its document keeps the PDF's own Title.
//
// Look-ups are bounded twice over: a port runs only a few at once (each
// holds a thread and a socket; a connection beyond that goes unnamed at
// once), and each ends by itself soon after the intake stopped waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cups_jobs.h"

namespace agent {

// The job's name as the sender meant it: empty for the names the print
// system makes up for a job without one ("Untitled", lp's "(stdin)") and for
// blank ones.
std::string usable_job_name(std::string_view name);

// The look-ups of one port that may run at once. Shared by the port's
// listener and the look-up threads, which may outlive it; any thread.
class LookupSlots {
 public:
  // The port's bound: IntakeLimits::name_lookups_per_port.
  explicit LookupSlots(size_t capacity) : capacity_(capacity) {}
  bool try_take();
  void give_back();
  size_t in_use() const { return used_.load(); }

 private:
  const size_t capacity_;
  std::atomic<size_t> used_{0};
};

class JobNameLookup {
 public:
  using Ask = std::function<std::optional<platform::CupsSendingJob>(uint16_t port,
                                                                    std::time_t connected_at)>;
  // How long the intake waits for the name once the document is whole.
  static constexpr std::chrono::milliseconds kWait{1500};
  // How long a look-up may take in all; past that it gives up by itself.
  static constexpr std::chrono::milliseconds kLimit{2000};

  // Starts asking at once, for the connection that just arrived on `port`,
  // when one of `slots` is free (none: no bound); else the job goes unnamed.
  explicit JobNameLookup(uint16_t port, Ask ask = default_ask(),
                         std::shared_ptr<LookupSlots> slots = nullptr);
  ~JobNameLookup();
  JobNameLookup(const JobNameLookup&) = delete;
  JobNameLookup& operator=(const JobNameLookup&) = delete;

  // The usable name, waiting at most `wait` for the answer; empty when none
  // came in time.
  std::string name(std::chrono::milliseconds wait = kWait);
  // The CUPS job itself (its id, for taking it back), its name made usable;
  // none when there is none or no answer came within `wait`.
  std::optional<platform::CupsSendingJob> job(std::chrono::milliseconds wait = kWait);

  // Writes the name (when there is one) beside `inbox_job` before the job
  // itself is placed there.
  void store_beside(const std::filesystem::path& inbox_job);

  static Ask default_ask();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace agent
