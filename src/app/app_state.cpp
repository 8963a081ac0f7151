/*
 * Helpers over the window's state: look up the selected document, add status messages with the
 * oldest dropped once kMaxStatusMessages is reached, compare page lists, count unexported
 * documents and clamp the selection.
 */
#include "app/app_state.h"

#include <algorithm>

namespace app {

DocumentEntry* AppState::selected_document() {
  if (selected_entry >= documents.size()) return nullptr;
  return &documents[selected_entry];
}

void push_status_message(AppState& state, std::string text, Rgba colour) {
  size_t before = state.status_messages.size();
  state.status_messages.push_back(StatusMessage{std::move(text), colour});
  // The size is taken before the push, so the oldest is erased only when the list was already
  // full: at the limit it grows by one and then shrinks back.
  if (before >= kMaxStatusMessages) state.status_messages.erase(state.status_messages.begin());
}

bool same_pages(const std::vector<PageRef>& a, const std::vector<PageRef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rotation != b[i].rotation || a[i].page_index != b[i].page_index) return false;
    if (!config::same_path(a[i].source_path.native(), b[i].source_path.native())) return false;
  }
  return true;
}

size_t unexported_count(const AppState& state) {
  return size_t(std::count_if(state.documents.begin(), state.documents.end(),
                              [](const DocumentEntry& d) { return !d.exported; }));
}

void clamp_selection(AppState& state) {
  if (state.documents.empty()) {
    state.selected_entry = 0;
    return;
  }
  // An index of 5 with three documents becomes 2.
  state.selected_entry = std::min<uint64_t>(state.selected_entry, state.documents.size() - 1);
}

}  // namespace app
