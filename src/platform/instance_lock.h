// Single instance per data folder and role, in place of a named mutex:
// flock(LOCK_EX|LOCK_NB) on <run dir>/<role>_<key>.lock, held while the
// InstanceLock lives. The fd is close-on-exec, so no child inherits the lock.
#pragma once

#include <string>

namespace platform {

enum class LockOutcome {
  kAcquired,  // we are the only one
  kHeld,      // another process of this role and key holds it
  kError,     // the lock could not be examined: callers run anyway
};

class InstanceLock {
 public:
  // role: "UI" or "Agent".
  explicit InstanceLock(const std::string& role);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  LockOutcome outcome() const { return outcome_; }

  // Gives the lock up before the process ends (a closing window lets the
  // next start be the first). The outcome stays as it was.
  void release();

 private:
  int fd_ = -1;
  LockOutcome outcome_ = LockOutcome::kError;
};

}  // namespace platform
