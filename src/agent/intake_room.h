// Room on the data folder's disk for print jobs.
//
// A job the agent has taken in must never be lost, and a sender cannot be
// told afterwards that it was not: CUPS's socket backend writes a small job
// whole into the socket and counts it done, whatever the agent does next (a
// reset included). So the agent takes no connection while the disk could
// not hold a job: below stop_below free bytes the listeners close their
// ports, the backend's connect is refused and it keeps the job queued,
// trying again 5 to 30 seconds later; from start_from free bytes (looked at
// every `check` while closed) they listen again. A job that still runs out
// of room is given back to CUPS (job_return.h), nothing of it held; the
// ports then stay closed until the disk has room for that job besides the
// stop_below margin (its size as CUPS gives it, at least what was received),
// until it arrives or `need_lifetime` has passed.
//
// The log says when taking jobs stops and starts again, once per change;
// the user is told that printing waits for room, once a minute at most,
// and whoever asks (pause hook) learns each change.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace agent {

struct RoomLimits {
  // A print job is rarely above a few megabytes: 16 MB free takes nearly
  // every job whole, and leaves the rest of the desktop some room.
  uint64_t stop_below = uint64_t{16} << 20;
  // A little above, so that a disk hovering near the line does not open and
  // close the ports with every job.
  uint64_t start_from = uint64_t{20} << 20;
  std::chrono::milliseconds check{2000};
  // How long a job given back for room keeps the ports closed for its size.
  std::chrono::minutes need_lifetime{30};
};

class IntakeRoom {
 public:
  // folder: where received jobs are written (the data folder's work).
  explicit IntakeRoom(std::filesystem::path folder, RoomLimits limits = {});
  IntakeRoom(const IntakeRoom&) = delete;
  IntakeRoom& operator=(const IntakeRoom&) = delete;

  const RoomLimits& limits() const { return limits_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Called with true when the ports close for room, false when they open
  // again; on the thread that saw the change, under the room's lock (it
  // must not call back). Set before any use.
  void set_pause_hook(std::function<void(bool paused)> hook) { pause_hook_ = std::move(hook); }

  // Whether a connection may be taken now. A disk that cannot be asked
  // counts as having room.
  bool open_for_jobs();

  // A job (CUPS id, 0 when unknown) was given back for want of room after
  // `received` bytes; CUPS says it holds `size` bytes (0: unknown).
  void job_returned(int id, uint64_t received, uint64_t size);
  // A job arrived whole: what it needed is needed no more.
  void job_arrived(int id);

  // Free bytes the ports wait for while closed.
  uint64_t reopen_from();

 private:
  struct Need {
    uint64_t bytes;
    std::chrono::steady_clock::time_point until;
  };
  uint64_t reopen_from_locked();
  void close_locked(const std::string& why);
  void notice_locked();

  const std::filesystem::path folder_;
  const RoomLimits limits_;
  std::function<void(bool)> pause_hook_;
  std::mutex mutex_;
  bool closed_ = false;
  std::map<int, Need> needs_;  // jobs given back for room, by CUPS id
  int next_unknown_id_ = -1;   // keys for jobs without a CUPS id
  std::chrono::steady_clock::time_point last_notice_{};
};

}  // namespace agent
