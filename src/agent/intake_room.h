// Room on the data folder's disk for print jobs.
//
// A job the agent has taken in must never be lost, and a sender cannot be
// told afterwards that it was not: CUPS's socket backend writes a small job
// whole into the socket and counts it done, whatever the agent does next (a
// reset included). So the agent takes no connection while the disk could
// not hold a job: below stop_below free bytes the listeners close their
// ports, the backend's connect is refused and it keeps the job queued,
// trying again 5 to 30 seconds later; from start_from free bytes (looked at
// every `check` while closed) they listen again. A job taken in that still
// runs out of room while it is written keeps the rest in memory, all jobs
// together within `memory` (give or take one receive buffer each); beyond
// that it is read no further, and its sender waits, until the disk has room
// for what waits. While any job waits for room the ports stay closed.
//
// The log says when taking jobs stops and starts again, once per change;
// the user is told that printing waits for room, once a minute at most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace agent {

struct RoomLimits {
  // A print job is rarely above a few megabytes: 16 MB free takes nearly
  // every job whole, and leaves the rest of the desktop some room.
  uint64_t stop_below = uint64_t{16} << 20;
  // A little above, so that a disk hovering near the line does not open and
  // close the ports with every job.
  uint64_t start_from = uint64_t{20} << 20;
  // What jobs that ran out of room may keep in memory, all together.
  uint64_t memory = uint64_t{32} << 20;
  std::chrono::milliseconds check{2000};
};

class IntakeRoom {
 public:
  // folder: where received jobs are written (the data folder's work).
  explicit IntakeRoom(std::filesystem::path folder, RoomLimits limits = {});
  IntakeRoom(const IntakeRoom&) = delete;
  IntakeRoom& operator=(const IntakeRoom&) = delete;

  const RoomLimits& limits() const { return limits_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Whether a connection may be taken now: the disk has room and no job
  // waits for it. A disk that cannot be asked counts as having room.
  bool open_for_jobs();

  // A job has bytes that the disk had no room for / has written them all.
  void job_waits();
  void job_written();

  // Memory for the bytes that wait: whether n more stay within the bound;
  // taking (always granted: the bytes were received) and giving back.
  bool memory_for(uint64_t n) const;
  void take_memory(uint64_t n);
  void give_back_memory(uint64_t n);
  uint64_t memory_peak() const { return peak_.load(); }

 private:
  void close_locked(const std::string& why);
  void notice_locked();

  const std::filesystem::path folder_;
  const RoomLimits limits_;
  std::mutex mutex_;
  bool closed_ = false;
  int waiting_jobs_ = 0;
  std::chrono::steady_clock::time_point last_notice_{};
  std::atomic<uint64_t> memory_{0};
  std::atomic<uint64_t> peak_{0};
};

}  // namespace agent
