/*
 * Writes a job's bytes to its part file directly until the disk is full, then keeps the rest in
 * memory, in order, for flush to write later. Held bytes are charged to the IntakeRoom, and
 * job_waits/job_written bracket the span in which anything waits.
 */
#include "agent/part_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/os_error.h"

namespace agent {

PartWriter::PartWriter(std::filesystem::path part, IntakeRoom& room, util::UniqueFd fd)
    : part_(std::move(part)), room_(room), fd_(std::move(fd)) {}

PartWriter::~PartWriter() {
  // Returns any bytes still held and closes an open job_waits, so the room's counts balance even
  // when flush never completed.
  room_.give_back_memory(waiting_bytes());
  if (said_waiting_) room_.job_written();
}

int PartWriter::write_from(std::string_view data, size_t& done) {
  done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

void PartWriter::keep(std::string_view data) {
  if (data.empty()) return;
  pending_.emplace_back(data);
  waiting_bytes_ += data.size();
  room_.take_memory(data.size());
  if (!said_waiting_) {
    said_waiting_ = true;
    room_.job_waits();
  }
}

int PartWriter::add(std::string_view data) {
  if (!waiting() && fd_) {
    size_t done = 0;
    const int err = write_from(data, done);
    // Example: 10 bytes with ENOSPC after 4 went in: done is 4, and only the last 6 are kept.
    if (err == 0 || !util::is_disk_full(err)) return err;
    data.remove_prefix(done);
  }
  keep(data);
  return 0;
}

int PartWriter::flush() {
  if (!waiting()) return 0;
  if (!fd_) {
    fd_.reset(open(part_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return util::is_disk_full(errno) ? 0 : errno;
  }
  while (!pending_.empty()) {
    size_t done = 0;
    const int err = write_from(std::string_view(pending_.front()).substr(at_), done);
    at_ += done;
    waiting_bytes_ -= done;
    room_.give_back_memory(done);
    // A full disk again yields 0 with the rest kept; at_ lets the next flush resume mid-piece.
    if (err != 0) return util::is_disk_full(err) ? 0 : err;
    pending_.pop_front();
    at_ = 0;
  }
  said_waiting_ = false;
  room_.job_written();
  return 0;
}

}  // namespace agent
