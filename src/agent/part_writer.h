// The bytes of one received job on their way into its part file.
//
// What the disk has no room for waits in memory, counted against the
// intake's room (intake_room.h), and is written, in order, once the disk
// has room again; a part file that could not even be created for want of
// room is created then. Only its own connection's worker uses a writer.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/intake_room.h"
#include "util/unique_fd.h"

namespace agent {

class PartWriter {
 public:
  // fd: the part file, or none when the disk had no room to create it.
  PartWriter(std::filesystem::path part, IntakeRoom& room, util::UniqueFd fd);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Writes data after whatever waits; what does not fit waits. 0, or the
  // errno of a failure other than a full disk.
  int add(std::string_view data);
  // Writes what waits, as far as the disk lets it; 0 or such an errno.
  int flush();
  bool waiting() const { return waiting_bytes_ > 0; }
  uint64_t waiting_bytes() const { return waiting_bytes_; }

  int fd() const { return fd_.get(); }
  // 0, or the errno of the close (a file system that says only now that it
  // is full).
  int close() { return fd_.close(); }

 private:
  // Writes data from its start; `done` bytes went in. 0 or errno.
  int write_from(std::string_view data, size_t& done);
  void keep(std::string_view data);

  const std::filesystem::path part_;
  IntakeRoom& room_;
  util::UniqueFd fd_;
  // The waiting bytes, in the pieces they came in (no copy of them all
  // when more come); the front one is written from `at_` on.
  std::deque<std::string> pending_;
  size_t at_ = 0;
  uint64_t waiting_bytes_ = 0;
  bool said_waiting_ = false;  // room_.job_waits() was called
};

}  // namespace agent
