/*
 * Gives jobs back to CUPS and follows each one until CUPS has settled it. give_back writes a
 * record of the CUPS delivery and resets the connection. It then polls through take_back, which
 * tells from the delivery's start time, state and end time whether CUPS resends the job itself or
 * must be asked to restart it. A settled job's record is removed, and take_back_left_jobs replays
 * any records a previous run left. ReturnHooks lets status and restart be replaced; cups() binds
 * them to the platform calls, each with kAskLimit. Only a lost job reaches the user; the other
 * outcomes go to the log.
 */
#include "agent/job_return.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cups/ipp.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/notices.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace agent {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRecordPrefix = "returned-";
constexpr std::string_view kRecordExt = ".job";
constexpr auto kAskEvery = std::chrono::milliseconds(100);
constexpr auto kAskLimit = std::chrono::milliseconds(1500);
// What the next start gives a record's job to settle.
constexpr auto kLeftJobPatience = std::chrono::seconds(5);
// A record CUPS never answered for is dropped after this long.
constexpr auto kRecordLifetime = std::chrono::hours(24);

// What a job given back is allowed to settle in CUPS: while the agent runs,
// and when it ends (the next start finishes the rest).
constexpr auto kSettlePatience = std::chrono::seconds(5);
constexpr auto kEndingPatience = std::chrono::milliseconds(800);

// Relies on the IPP job-state order, in which canceled, aborted and completed are the states at or
// above canceled.
bool settled_state(int state) { return state >= IPP_JSTATE_CANCELED; }

const char* outcome_word(ReturnOutcome outcome) {
  switch (outcome) {
    case ReturnOutcome::kResentByCups: return "列印系統會自己再送";
    case ReturnOutcome::kRestarted: return "已請列印系統再送一次";
    case ReturnOutcome::kCanceled: return "已取消";
    case ReturnOutcome::kLost: return "列印系統無法再送";
    case ReturnOutcome::kUnsettled: return "列印系統還沒回應，下次啟動再確認";
  }
  return "";
}

}  // namespace

ReturnHooks ReturnHooks::cups() {
  ReturnHooks h;
  h.status = [](int id) { return platform::cups_job_status(id, kAskLimit); };
  h.restart = [](int id, std::string* why) {
    return platform::cups_restart_job(id, kAskLimit, why);
  };
  return h;
}

// Example: work/ab12.part becomes work/returned-ab12.job. stem() strips only the last extension.
fs::path return_record_path(const fs::path& part) {
  return part.parent_path() /
         (std::string(kRecordPrefix) + part.stem().string() + std::string(kRecordExt));
}

bool write_return_record(const fs::path& record, const ReturnedJob& job) {
  // Four lines: id, processing_time, returned_at and the name. Line breaks are flattened so that
  // the name stays one line, which is what read_return_record's getline expects.
  const std::string text = std::to_string(job.id) + "\n" + std::to_string(job.processing_time) +
                           "\n" + std::to_string(job.returned_at) + "\n" +
                           util::flatten_line_breaks(job.name) + "\n";
  util::UniqueFd fd(
      open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  // Written through to the disk: the record is what survives a lost power.
  if (!util::write_all(fd.get(), text) || fsync(fd.get()) != 0 || fd.close() != 0) {
    // A record that could not be written whole is removed, so no partial record stays for the next
    // start.
    unlink(record.c_str());
    return false;
  }
  return true;
}

std::optional<ReturnedJob> read_return_record(const fs::path& record) {
  std::string text;
  util::UniqueFd fd(open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || util::read_all(fd.get(), text) != 0) return std::nullopt;
  std::istringstream in(text);
  std::string id, time, returned_at, name;
  if (!std::getline(in, id) || !std::getline(in, time) || !std::getline(in, returned_at))
    return std::nullopt;
  // A missing name line leaves the name empty and the record still valid.
  std::getline(in, name);
  ReturnedJob job;
  try {
    job.id = std::stoi(id);
    job.processing_time = static_cast<std::time_t>(std::stoll(time));
    job.returned_at = static_cast<std::time_t>(std::stoll(returned_at));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An id of 0 or less names no CUPS job, so the record counts as unreadable.
  if (job.id <= 0) return std::nullopt;
  job.name = util::is_valid_utf8(name) ? name : std::string();
  return job;
}

ReturnOutcome take_back(const ReturnedJob& job, Clock::time_point deadline,
                        const ReturnHooks& hooks, const std::atomic<bool>* ending) {
  // Example: a job returned at 1000 has settled_by 1003. A completion at 1002 is this delivery;
  // one at 1005 is a resend.
  const std::time_t settled_by = job.returned_at + kSettleSeconds;
  bool ending_seen = false;
  for (;;) {
    // Checked until first seen: the remaining deadline is then cut to at most kEndingPatience from
    // that moment.
    if (ending && !ending_seen && ending->load()) {
      ending_seen = true;
      deadline = std::min(deadline, Clock::now() + kEndingPatience);
    }
    // No answer from CUPS is not an outcome; the loop simply asks again.
    if (const auto status = hooks.status(job.id)) {
      // A later delivery is CUPS's own: it sends the job again, or has.
      if (status->processing_time != job.processing_time) return ReturnOutcome::kResentByCups;
      switch (status->state) {
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD:
        // The job waits in CUPS, which will send it again.
        case IPP_JSTATE_STOPPED: return ReturnOutcome::kResentByCups;
        case IPP_JSTATE_CANCELED: return ReturnOutcome::kCanceled;
        case IPP_JSTATE_ABORTED:
        case IPP_JSTATE_COMPLETED: {
          // Ended well after the reset: a later delivery, that arrived.
          if (status->completed_time > settled_by) return ReturnOutcome::kResentByCups;
          std::string why;
          if (hooks.restart(job.id, &why)) return ReturnOutcome::kRestarted;
          // Another delivery of the same job, given back as well, may have
          // asked first: the job waits in CUPS all the same.
          if (const auto now = hooks.status(job.id); now && now->state < IPP_JSTATE_STOPPED)
            return ReturnOutcome::kResentByCups;
          util::append_log("列印工作 " + std::to_string(job.id) + " 無法重新列印：" + why);
          return ReturnOutcome::kLost;
        }
        default:
          // Still processing well after the reset: the backend that met it
          // has long ended, and this one is CUPS sending the job again.
          if (std::time(nullptr) > settled_by) return ReturnOutcome::kResentByCups;
          break;
      }
      // Only the default case reaches here. An unnamed state value at or above canceled counts as
      // settled.
      if (settled_state(status->state)) return ReturnOutcome::kResentByCups;
    }
    // Stops before a sleep would pass the deadline, so a 5 s deadline allows about 50 polls.
    if (Clock::now() + kAskEvery > deadline) return ReturnOutcome::kUnsettled;
    std::this_thread::sleep_for(kAskEvery);
  }
}

std::string returned_job_label(const ReturnedJob& job) {
  if (!job.name.empty()) return "「" + job.name + "」";
  return "列印工作 #" + std::to_string(job.id);
}

void tell_about_return(const ReturnedJob& job, ReturnOutcome outcome, bool for_room) {
  const std::string label = returned_job_label(job);
  // Only kLost posts a notice to the user. A restart or an unsettled job goes to the log, and a
  // resend or cancel says nothing.
  switch (outcome) {
    case ReturnOutcome::kRestarted:
      // It arrives: the pause notice has said that printing waits.
      util::append_log(label + "已退回列印佇列，" +
                       (for_room ? "磁碟有空間時會再收到" : "收件程式再啟動時會收到"));
      return;
    case ReturnOutcome::kLost:
      post_agent_notice("收件失敗", label + "沒有收到，列印系統無法再送一次，請重新列印");
      return;
    case ReturnOutcome::kUnsettled:
      util::append_log(label + "已退回列印佇列，收件程式下次啟動時會再確認");
      return;
    case ReturnOutcome::kResentByCups:
    case ReturnOutcome::kCanceled: return;
  }
}

void give_back(util::UniqueFd conn, const fs::path& part,
               const std::optional<platform::CupsSendingJob>& cups, bool for_room,
               const std::atomic<bool>& ending, const std::function<void()>& before_reset,
               const ReturnHooks& hooks) {
  ReturnedJob job;
  fs::path record;
  // Only a CUPS job with a positive id is recorded and taken back; otherwise job.id stays 0.
  if (cups && cups->id > 0) {
    job = ReturnedJob{cups->id, cups->processing_time, cups->name, std::time(nullptr)};
    record = return_record_path(part);
    if (!write_return_record(record, job)) {
      util::append_log("無法記下退回的列印工作：" + record.string());
      // With the path cleared, the record is no longer handled later; write_return_record has
      // already removed any partial file.
      record.clear();
    }
  }
  if (before_reset) before_reset();
  // A reset, not an orderly close: a sender still writing sees it fail.
  const linger reset{1, 0};
  setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  conn.reset();
  if (job.id == 0) {
    // No CUPS job: whoever sent it learns only from the reset.
    util::append_log("沒有收下的列印連線已中斷（" +
                     std::string(for_room ? "磁碟空間不足" : "收件程式結束") + "）：" +
                     part.string());
    if (for_room)
      post_agent_notice("收件失敗", (cups && !cups->name.empty() ? "「" + cups->name + "」"
                                                                 : std::string("一份列印工作")) +
                                        "因磁碟空間不足沒有收下，若沒有再送來，請重新列印");
    return;
  }
  const ReturnOutcome outcome = take_back(job, Clock::now() + kSettlePatience, hooks, &ending);
  util::append_log("退回列印工作 " + std::to_string(job.id) + "：" + outcome_word(outcome));
  // An unsettled job keeps its record, so the next start's take_back_left_jobs can finish it.
  if (outcome != ReturnOutcome::kUnsettled && !record.empty()) {
    std::error_code ec;
    fs::remove(record, ec);
  }
  tell_about_return(job, outcome, for_room);
}

void take_back_left_jobs(const fs::path& work, const ReturnHooks& hooks) {
  std::error_code ec;
  std::vector<fs::path> records;
  // The records are gathered first, so removing them does not disturb the iteration. A folder that
  // cannot be read yields none.
  for (const fs::directory_entry& e : fs::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kRecordPrefix) && name.ends_with(kRecordExt)) records.push_back(e.path());
  }
  for (const fs::path& record : records) {
    const std::optional<ReturnedJob> job = read_return_record(record);
    if (!job) {
      // An unreadable record is dropped; it names no job that could be taken back.
      fs::remove(record, ec);
      continue;
    }
    // No ending flag is passed, so each record gets the full kLeftJobPatience.
    const ReturnOutcome outcome = take_back(*job, Clock::now() + kLeftJobPatience, hooks);
    if (outcome == ReturnOutcome::kUnsettled) {
      const auto written = fs::last_write_time(record, ec);
      // An unsettled record is kept for a later start while it is younger than a day or its time
      // cannot be read. Past a day, it is reported as lost.
      if (ec || fs::file_time_type::clock::now() - written < kRecordLifetime) continue;
    }
    util::append_log("上次結束時退回的列印工作 " + returned_job_label(*job) + " 已確認");
    tell_about_return(*job, outcome == ReturnOutcome::kUnsettled ? ReturnOutcome::kLost : outcome,
                      false);
    fs::remove(record, ec);
  }
}

}  // namespace agent
