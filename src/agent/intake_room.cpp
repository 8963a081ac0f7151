/*
 * Decides whether the listeners take jobs by the folder's free space. Intake closes below
 * stop_below and, once closed, reopens only at reopen_from. Jobs handed back to CUPS raise that
 * mark for a while. Closing and reopening are logged, the hook is told, and the notice goes at
 * most once a minute.
 */
#include "agent/intake_room.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "agent/notices.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/text_fill.h"
#include "util/utf8.h"

namespace agent {

namespace {

constexpr const char* kWaitTitle = "收件暫停";
constexpr std::string_view kWaitText = "磁碟空間不足，列印工作等待中：{}";
constexpr auto kNoticeGap = std::chrono::minutes(1);

std::string megabytes(uint64_t bytes) {
  // Rounds to the nearest megabyte by adding half of one (1 << 19) before the shift: 1,572,864
  // bytes gives "2 MB".
  return std::to_string((bytes + (uint64_t{1} << 19)) >> 20) + " MB";
}

}  // namespace

IntakeRoom::IntakeRoom(std::filesystem::path folder, RoomLimits limits)
    : folder_(std::move(folder)), limits_(limits) {}

// Drops expired needs while scanning. The mark is the largest live need plus stop_below, and never
// below start_from. With a need of 500 MB, stop_below 100 MB and start_from 200 MB, it is 600 MB.
uint64_t IntakeRoom::reopen_from_locked() {
  const auto now = std::chrono::steady_clock::now();
  uint64_t need = 0;
  for (auto it = needs_.begin(); it != needs_.end();) {
    if (it->second.until <= now) {
      it = needs_.erase(it);
    } else {
      need = std::max(need, it->second.bytes);
      ++it;
    }
  }
  return std::max(limits_.start_from, need == 0 ? 0 : need + limits_.stop_below);
}

uint64_t IntakeRoom::reopen_from() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reopen_from_locked();
}

bool IntakeRoom::open_for_jobs() {
  // Read outside the lock. An unknown free size counts as room.
  const std::optional<uint64_t> free = util::folder_free_bytes(folder_);
  bool opened = false, closed = false, open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t needed = closed_ ? reopen_from_locked() : limits_.stop_below;
    const bool room = !free || *free >= needed;
    if (!room && !closed_) {
      close_locked("剩 " + megabytes(*free) + "，不到 " + megabytes(limits_.stop_below));
      closed = true;
    } else if (room && closed_) {
      closed_ = false;
      opened = true;
      util::append_log("磁碟空間已足夠，恢復收件（剩 " + (free ? megabytes(*free) : "不明") +
                       "）：" + folder_.string());
    }
    open = !closed_;
    // Under the lock, so that the changes are told in their order.
    if ((opened || closed) && pause_hook_) pause_hook_(closed);
  }
  return open;
}

void IntakeRoom::job_returned(int id, uint64_t received, uint64_t size) {
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each job without an id gets its own negative key. job_arrived ignores these, so only expiry
    // removes them.
    const int key = id > 0 ? id : next_unknown_id_--;
    needs_[key] =
        Need{std::max(received, size), std::chrono::steady_clock::now() + limits_.need_lifetime};
    if (!closed_) {
      close_locked("收到的列印工作寫不下，已退回列印佇列");
      closed = true;
    } else {
      notice_locked();
    }
  }
  if (closed && pause_hook_) pause_hook_(true);
}

void IntakeRoom::job_arrived(int id) {
  if (id <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  needs_.erase(id);
}

void IntakeRoom::close_locked(const std::string& why) {
  closed_ = true;
  util::append_log("磁碟空間不足，暫停收件（" + why + "）：" + folder_.string());
  notice_locked();
}

void IntakeRoom::notice_locked() {
  const auto now = std::chrono::steady_clock::now();
  // A default last_notice_ means none has been posted yet, so the first notice always goes.
  if (last_notice_ != std::chrono::steady_clock::time_point{} && now - last_notice_ < kNoticeGap)
    return;
  last_notice_ = now;
  // Named as the user knows it: the data folder, not its working folder.
  post_agent_notice(kWaitTitle,
                    util::fill(kWaitText, util::lossy_utf8(util::data_folder().path.native())));
}

}  // namespace agent
