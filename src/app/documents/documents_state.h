// The documents the window holds: the list, its undo history, the selection,
// and the bookkeeping of inbox files and running loads and conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/shared_types.h"

namespace app {

namespace fs = std::filesystem;
using config::PageRef;

struct DocumentEntry {
  std::string output_name;
  std::vector<PageRef> pages;
  bool exported = false;
};

inline constexpr size_t kMaxUndoSnapshots = 20;

// Deep copies of the document list, newest last, at most 20.
using UndoStack = std::deque<std::vector<DocumentEntry>>;

struct DocumentsState {
  std::vector<DocumentEntry> documents;
  UndoStack undo_stack;
  uint64_t selected_entry = 0;
  uint64_t selected_page = 0;
  // Inbox files this window took (loaded or handed to the loader).
  std::set<fs::path, config::PathKeyLess> taken_files;
  // Source PDF → the name it was loaded under (bookmarks of a merge).
  std::map<fs::path, std::string, config::PathKeyLess> source_titles;
  // Sources whose pages a finished job has written.
  std::set<fs::path, config::PathKeyLess> output_sources;
  uint64_t running_conversions = 0;
  // Files handed to the loader whose DocumentLoaded (or failure) has not
  // come back yet: closing now would lose them.
  uint64_t pending_loads = 0;

  // The selected document, or null when the index is past the list.
  DocumentEntry* selected_document();
  const DocumentEntry* selected_document() const;
  // Documents whose pages were not output yet.
  size_t unexported_count() const;
  // Pulls selected_entry back onto the list (0 when it is empty).
  void clamp_selection();
  // Takes a snapshot of the list before a change; drops the oldest past 20.
  void push_undo_snapshot();
};

// Same length, and per position the same rotation, index and path (paths
// compared component by component; "\" is an ordinary character).
bool same_pages(const std::vector<PageRef>& a, const std::vector<PageRef>& b);

}  // namespace app
