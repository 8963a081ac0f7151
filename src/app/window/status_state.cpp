/*
 * Keeps the status line's message list: push appends a message with its kind, and the two helpers
 * fix the kind; the oldest entry is dropped once thirty were already held.
 */
#include "app/window/status_state.h"

#include <utility>

namespace app {

void StatusState::push(std::string text, StatusKind kind) {
  // The size is taken before the append, so with 30 held the list grows to 31 and then falls back
  // to 30 by losing its first, oldest entry.
  size_t before = messages.size();
  messages.push_back(StatusMessage{std::move(text), kind});
  if (before >= kMaxStatusMessages) messages.erase(messages.begin());
}

void StatusState::push_failure(std::string text) { push(std::move(text), StatusKind::kFailure); }

void StatusState::push_success(std::string text) { push(std::move(text), StatusKind::kSuccess); }

}  // namespace app
