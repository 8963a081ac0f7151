#include "agent/intake_room.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/notices.h"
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
  return std::to_string((bytes + (uint64_t{1} << 19)) >> 20) + " MB";
}

}  // namespace

IntakeRoom::IntakeRoom(std::filesystem::path folder, RoomLimits limits)
    : folder_(std::move(folder)), limits_(limits) {}

bool IntakeRoom::open_for_jobs() {
  const std::optional<uint64_t> free = util::folder_free_bytes(folder_);
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t needed = closed_ ? limits_.start_from : limits_.stop_below;
  const bool room = !free || *free >= needed;
  if (!room && !closed_) {
    close_locked("剩 " + megabytes(*free) + "，不到 " + megabytes(limits_.stop_below));
  } else if (room && closed_ && waiting_jobs_ == 0) {
    closed_ = false;
    util::append_log("磁碟空間已足夠，恢復收件（剩 " + (free ? megabytes(*free) : "不明") + "）：" +
                     folder_.string());
  }
  return !closed_;
}

void IntakeRoom::job_waits() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++waiting_jobs_;
  if (!closed_)
    close_locked("收到的列印工作寫不下");
  else
    notice_locked();
}

void IntakeRoom::job_written() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_jobs_ > 0) --waiting_jobs_;
}

void IntakeRoom::close_locked(const std::string& why) {
  closed_ = true;
  util::append_log("磁碟空間不足，暫停收件（" + why + "）：" + folder_.string());
  notice_locked();
}

void IntakeRoom::notice_locked() {
  const auto now = std::chrono::steady_clock::now();
  if (last_notice_ != std::chrono::steady_clock::time_point{} && now - last_notice_ < kNoticeGap)
    return;
  last_notice_ = now;
  post_agent_notice(kWaitTitle, util::fill(kWaitText, util::lossy_utf8(folder_.native())));
}

bool IntakeRoom::memory_for(uint64_t n) const { return memory_.load() + n <= limits_.memory; }

void IntakeRoom::take_memory(uint64_t n) {
  const uint64_t now = memory_ += n;
  for (uint64_t peak = peak_.load(); now > peak && !peak_.compare_exchange_weak(peak, now);) {
  }
}

void IntakeRoom::give_back_memory(uint64_t n) { memory_ -= n; }

}  // namespace agent
