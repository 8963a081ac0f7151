/*
 * Implements the DocumentsState helpers: looking up and clamping the selection, counting
 * unexported documents, keeping undo snapshots as whole copies of the list, and comparing page
 * lists.
 */
#include "app/documents/documents_state.h"

#include <algorithm>

namespace app {

DocumentEntry* DocumentsState::selected_document() {
  if (selected_entry >= documents.size()) return nullptr;
  return &documents[selected_entry];
}

const DocumentEntry* DocumentsState::selected_document() const {
  if (selected_entry >= documents.size()) return nullptr;
  return &documents[selected_entry];
}

size_t DocumentsState::unexported_count() const {
  return size_t(std::count_if(documents.begin(), documents.end(),
                              [](const DocumentEntry& d) { return !d.exported; }));
}

void DocumentsState::clamp_selection() {
  if (documents.empty()) {
    selected_entry = 0;
    return;
  }
  // An index of 5 with three documents becomes 2.
  selected_entry = std::min<uint64_t>(selected_entry, documents.size() - 1);
}

void DocumentsState::push_undo_snapshot() {
  // Each snapshot is a full copy of every document and page list. Past kMaxUndoSnapshots, the
  // oldest snapshot is dropped from the front.
  undo_stack.push_back(documents);
  while (undo_stack.size() > kMaxUndoSnapshots) undo_stack.pop_front();
}

bool same_pages(const std::vector<PageRef>& a, const std::vector<PageRef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rotation != b[i].rotation || a[i].page_index != b[i].page_index) return false;
    if (!config::same_path(a[i].source_path.native(), b[i].source_path.native())) return false;
  }
  return true;
}

}  // namespace app
