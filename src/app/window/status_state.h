// The status line's messages and the text of a running job.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/theme.h"

namespace app {

struct StatusMessage {
  std::string message;
  Rgba colour;  // the theme's failure or success colour when it was pushed
};

inline constexpr size_t kMaxStatusMessages = 30;

struct StatusState {
  std::vector<StatusMessage> messages;  // oldest first, at most 30
  // Present while an output or set-up job runs; what the action bar shows.
  std::optional<std::string> busy_text;
  // Which converters this computer has, asked once when first shown.
  std::optional<std::string> office_status;

  // Appends; when the list already held 30 or more, drops the oldest.
  void push(std::string text, Rgba colour);
  void push_failure(std::string text);
  void push_success(std::string text);
};

}  // namespace app
