// Print jobs the agent could not keep, given back to CUPS.
//
// CUPS's socket backend counts a job done once its last byte is in the
// socket, whatever the agent does afterwards: it then waits for the close
// (at most 90 s) and ends well even when the agent resets the connection or
// dies. So the agent holds no job it cannot keep. A job it cannot write (the
// disk has no room) or that is still arriving when the agent ends is given
// back: its connection is reset, which fails a backend still writing (CUPS
// then sends the job again by itself: nothing more to do), while a backend
// that had written everything ends and CUPS calls the job completed; that
// delivery is asked for again (Restart-Job: CUPS keeps a job's document for
// a day by default). The job is known by the id of the name look-up.
//
// So that a kill between the reset and the restart loses nothing, the job is
// written down first, as work/returned-<stem>.job; the next start finishes
// whatever such a record says was left.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/cups_jobs.h"
#include "util/unique_fd.h"

namespace agent {

// One delivery of a CUPS job that the agent did not keep.
struct ReturnedJob {
  int id = 0;
  std::time_t processing_time = 0;  // when that delivery began: a later one is CUPS's own resend
  std::string name;                 // as the user printed it; may be empty
  std::time_t returned_at = 0;      // when the agent let go of it (wall clock)
};

// How long after its reset a returned delivery's backend has ended.
inline constexpr std::time_t kSettleSeconds = 3;

enum class ReturnOutcome {
  kResentByCups,  // CUPS sends it again by itself (or it has already arrived)
  kRestarted,     // CUPS had called it done: it was asked for again
  kCanceled,      // the user or CUPS gave it up: nothing to do
  kLost,          // CUPS would not print it again
  kUnsettled,     // no answer in time: the record stays for the next start
};

struct ReturnHooks {
  std::function<std::optional<platform::CupsJobStatus>(int id)> status;
  std::function<bool(int id, std::string* why)> restart;
  static ReturnHooks cups();
};

// work/returned-<stem>.job for the job received as work/<stem>.part.
std::filesystem::path return_record_path(const std::filesystem::path& part);
bool write_return_record(const std::filesystem::path& record, const ReturnedJob& job);
std::optional<ReturnedJob> read_return_record(const std::filesystem::path& record);

// Watches the job until CUPS has settled the delivery (by `deadline`) and
// asks for it again when CUPS calls that delivery done. The delivery is the
// one that began at processing_time and ended (its backend reset) within
// kSettleSeconds of returned_at: a job that CUPS completes later, or that
// still runs after that, was sent again by CUPS (within the same second,
// perhaps, which is why the time of its end is what tells them apart).
// ending: set when the agent ends, which leaves the job only a moment more.
ReturnOutcome take_back(const ReturnedJob& job, std::chrono::steady_clock::time_point deadline,
                        const ReturnHooks& hooks = ReturnHooks::cups(),
                        const std::atomic<bool>* ending = nullptr);

// How a returned job is named to the user: its name in brackets, else its
// CUPS number.
std::string returned_job_label(const ReturnedJob& job);

// Tells the user about a job that is lost (once, naming it); a job that
// arrives later (asked for again, or sent again by CUPS) goes to the log
// only. for_room: it waits for room on the disk, else for the next start.
void tell_about_return(const ReturnedJob& job, ReturnOutcome outcome, bool for_room);

// Gives back the job received as `part` on `conn`: writes it down (when
// CUPS knows it), resets the connection and takes it back, telling the user
// when it waits in CUPS or is lost. for_room: it did not fit on the disk
// (else the agent ends). ending: set when the agent ends, which leaves the
// job only a moment to settle. before_reset: runs once the job is written
// down, before the reset.
void give_back(util::UniqueFd conn, const std::filesystem::path& part,
               const std::optional<platform::CupsSendingJob>& cups, bool for_room,
               const std::atomic<bool>& ending, const std::function<void()>& before_reset = {},
               const ReturnHooks& hooks = ReturnHooks::cups());

// The records a previous agent left in `work`: each job taken back, its
// record removed once settled (or once a day old).
void take_back_left_jobs(const std::filesystem::path& work,
                         const ReturnHooks& hooks = ReturnHooks::cups());

}  // namespace agent
