// The settings page and the quick-save sets window: what they keep between
// frames. Everything else they show lives in config, the printers area and
// options.quick_sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Which watch-folder field.
enum class WatchField { kSource, kOutput };

// What the Office section shows: asked once, when the page first shows.
struct OfficeMenuInfo {
  std::string status;                // office_status_text
  std::vector<std::string> offered;  // the kinds the context menu would offer
};

struct SettingsState {
  // A watch-folder field as typed: it reaches config.txt (and the agent)
  // only when editing ends, so a half-typed path is never watched.
  std::optional<std::string> watch_in_draft;
  std::optional<std::string> watch_out_draft;
  // The port of the quick-save set whose folder the open folder dialog is
  // choosing (a port, not an index: a set may be deleted meanwhile).
  std::optional<uint16_t> folder_pick_port;
  std::optional<OfficeMenuInfo> office;

  std::optional<std::string>& draft(WatchField f) {
    return f == WatchField::kSource ? watch_in_draft : watch_out_draft;
  }
  const std::optional<std::string>& draft(WatchField f) const {
    return f == WatchField::kSource ? watch_in_draft : watch_out_draft;
  }
};

}  // namespace app
