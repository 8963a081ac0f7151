#include "app/window/status_state.h"

namespace app {

void StatusState::push(std::string text, Rgba colour) {
  size_t before = messages.size();
  messages.push_back(StatusMessage{std::move(text), colour});
  if (before >= kMaxStatusMessages) messages.erase(messages.begin());
}

void StatusState::push_failure(std::string text) { push(std::move(text), theme().failure); }

void StatusState::push_success(std::string text) { push(std::move(text), theme().success); }

}  // namespace app
