/*
 * Takes a non-blocking exclusive flock on a per-role lock file in the run directory and records
 * whether it was acquired, held elsewhere, or could not be examined.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/run_dir.h"
#include "util/result.h"

namespace platform {

InstanceLock::InstanceLock(const std::string& role) {
  auto dir = run_dir();
  // With no run directory, or no lock file, the outcome stays kError.
  if (!dir) return;
  std::filesystem::path path = *dir / (role + "_" + instance_key() + ".lock");
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    outcome_ = LockOutcome::kAcquired;
  } else {
    outcome_ = errno == EWOULDBLOCK ? LockOutcome::kHeld : LockOutcome::kError;
  }
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  // Closing the descriptor drops the lock; setting it to -1 keeps a later call or the destructor
  // from closing it again.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace platform
