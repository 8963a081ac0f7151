// Quick-save sets and presets.txt.
//
// presets.txt in the data folder: one set per line, TAB-separated fields:
// port, name, folder, rule, then the 35 persisted options as key=value. CR, LF
// and TAB inside a field are written as blanks. The reader accepts any port
// and name; consumers that cross a trust boundary (the privileged printer
// set-up, the listeners) check them again. Writing replaces the file whole
// through a temporary file and a rename, and never reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/output_options.h"

namespace config {

struct QuickSet {
  uint16_t port = 0;      // loopback port of the set's printer (19163..19199 as handed out)
  std::string name;       // the printer shows as "Quorvel PDF-<name>"
  std::string folder;     // save folder
  std::string rule;       // file-name rule
  OutputOptions options;  // job fields always empty/false when read
};

// File order; a line that cannot be read is skipped alone, the others still
// count; a missing file gives none.
std::vector<QuickSet> load_quick_sets();

// Rewrites presets.txt whole (an empty list gives an empty file), keeping the
// lines of the old file that could not be read, unchanged, at its end.
void save_quick_sets(const std::vector<QuickSet>& sets);

// The text save_quick_sets writes.
std::string quick_sets_file_text(const std::vector<QuickSet>& sets);

// Nothing when a new set may take this name (trimmed), else the message.
// Names that differ only in ASCII letter case count as the same name: printer
// queues are found ignoring case, so "Abc" and "abc" would be one printer.
std::optional<std::string> check_quick_set_name(std::string_view name,
                                                const std::vector<QuickSet>& existing);

}  // namespace config
