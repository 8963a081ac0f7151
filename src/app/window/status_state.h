// The status line's messages and the text of a running job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// What a message reports; the drawing picks the current theme's colour for it.
enum class StatusKind : uint8_t { kSuccess, kFailure, kInfo };

struct StatusMessage {
  std::string message;
  StatusKind kind = StatusKind::kInfo;
};

inline constexpr size_t kMaxStatusMessages = 30;

struct StatusState {
  std::vector<StatusMessage> messages;  // oldest first, at most 30
  // Present while an output or set-up job runs; what the action bar shows.
  std::optional<std::string> busy_text;
  // Which converters this computer has, asked once when first shown.
  std::optional<std::string> office_status;

  // Appends; when the list already held 30 or more, drops the oldest.
  void push(std::string text, StatusKind kind);
  void push_failure(std::string text);
  void push_success(std::string text);
};

}  // namespace app
