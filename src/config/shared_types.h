// Plain records that several modules hand to each other: the window, the
// output pipeline, printing to paper, the printer probe and the elevated
// set-up. They hold data only; no module's behaviour lives here, so any layer
// from config upwards can include this header.
//
// Paths on Linux are bytes: `\` is an ordinary file-name character, and two
// paths name the same file here when their components are equal byte for byte
// after empty and "." components and a trailing "/" are dropped (".." is kept:
// collapsing it would be wrong across symlinks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

// The path as a comparison key: "/" kept at the start, components joined by
// "/", empty and "." components dropped. "/x//a.pdf/" and "/x/./a.pdf" give
// "/x/a.pdf"; "a/b" and "/a/b" stay different.
std::string path_key(std::string_view path);

// Whether two paths name the same file by the rule above.
bool same_path(std::string_view a, std::string_view b);

// Orders paths by their path_key, so a map keyed by paths finds "/x//a.pdf"
// under "/x/a.pdf".
struct PathKeyLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return path_key(a.native()) < path_key(b.native());
  }
};

// One page of a page list.
struct PageRef {
  std::filesystem::path source_path;  // the source PDF
  uint64_t page_index = 0;            // 0-based, in that file
  int32_t rotation = 0;               // added degrees: 0, 90, 180 or 270 (taken modulo 360)
};

// Source PDF path -> bookmark title of the pages that come from that file.
using BookmarkTitles = std::map<std::filesystem::path, std::string, PathKeyLess>;

// Printing to paper, as the window keeps it.
struct PrintSettings {
  std::string printer_name;  // the display name as the printer list shows it
  uint16_t copies = 1;       // 0 prints one copy
  bool duplex = false;       // long-edge binding
  bool monochrome = false;
};

// The printer probe's list of ordinary printers (not our own queues).
struct PrinterList {
  std::vector<std::string> names;  // in enumeration order
  std::string default_printer;     // empty when there is none
};

// Whether our virtual printers are installed.
struct PrinterState {
  bool ready = false;            // every base printer not switched off exists, and some own printer
  bool any_own_printer = false;  // some printer of ours exists
};

// What the elevated set-up child reported.
struct SetupResult {
  std::string message;  // the child's error text; empty on success or with no result file
  std::optional<uint32_t>
      exit_code;         // absent: the child was not started (declined or failed to start)
  bool install = false;  // copied from the request
};

// The window's request to install or remove the printers, handed to the
// elevation job on a thread of its own. The arguments stay separate texts all
// the way to the child's argv; they are never joined into one command string.
struct ElevationRequest {
  // For installation: "<port>:<set name>" per quick-save set in list order,
  // then "off:<port>" per base printer switched off. Unused for removal.
  std::vector<std::string> extra_args;
  bool install = false;  // true: --admin-install; false: --admin-remove
  // The job reports through these; both may be called from the job's thread.
  std::function<void(SetupResult)> reply;
  std::function<void()> repaint;
};

// What the window-mode start-up hands to the window.
struct StartRequest {
  std::vector<std::filesystem::path> files;  // command-line order, made absolute where possible
  std::optional<std::string> shot;           // --shot path as given; present = screenshot mode
  std::vector<std::pair<std::string, std::string>> sets;  // --set pairs in command-line order
};

}  // namespace config
