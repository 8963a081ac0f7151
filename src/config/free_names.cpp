#include "config/free_names.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_ops.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Beyond this many taken names something else is wrong (a folder that
// answers every name, a path that can never be made): the search ends.
constexpr uint64_t kMaxNameNumber = 9999;

bool is_taken(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The system cuts a path at its first NUL: every test would look at another
// file, and the file would land there.
bool holds_nul(const fs::path& folder, std::string_view stem, std::string_view ext) {
  return folder.native().find('\0') != std::string::npos ||
         stem.find('\0') != std::string_view::npos || ext.find('\0') != std::string_view::npos;
}

// The first free number from name.number on, or 0 when there is none.
uint64_t first_free_number(FreeName name) {
  for (; name.number <= kMaxNameNumber; ++name.number)
    if (!is_taken(name.path())) return name.number;
  return 0;
}

}  // namespace

fs::path FreeName::path() const {
  std::string suffix = number <= 1 ? std::string() : " (" + std::to_string(number) + ")";
  std::string tail = suffix + "." + ext;
  size_t room = tail.size() < kFileNameMaxBytes ? kFileNameMaxBytes - tail.size() : 0;
  return folder / (std::string(util::cut_to_utf8_bytes(stem, room)) + tail);
}

util::Result<FreeName> find_free_name(const fs::path& folder, std::string_view stem,
                                      std::string_view ext) {
  if (holds_nul(folder, stem, ext))
    return util::make_error(std::string(kPlacementFailedText) + util::os_error_text(EINVAL));
  FreeName name{folder, std::string(stem), std::string(ext), 1};
  name.number = first_free_number(name);
  if (name.number == 0)
    return util::make_error(std::string(kPlacementFailedText) + util::os_error_text(EEXIST));
  return name;
}

fs::path unique_output_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
  auto found = find_free_name(folder, stem, ext);
  if (found) return found->path();
  return FreeName{folder, std::string(stem), std::string(ext), kMaxNameNumber + 1}.path();
}

util::Result<fs::path> place_at_free_name(const fs::path& from, const FreeName& chosen) {
  FreeName name = chosen;
  // Each clash means another process took the name in between; the search
  // goes on after it.
  while ((name.number = first_free_number(name)) != 0) {
    const fs::path target = name.path();
    platform::PlaceResult placed = platform::place_no_replace(from, target);
    if (placed.outcome == platform::PlaceOutcome::kPlaced) return target;
    if (placed.outcome == platform::PlaceOutcome::kFailed)
      return util::os_error(placed.error, {}, name.folder);
    ++name.number;
  }
  return util::make_error(util::os_error_text(EEXIST));
}

util::Result<fs::path> place_unique_output(const fs::path& from, const fs::path& folder,
                                           std::string_view stem, std::string_view ext) {
  if (holds_nul(folder, stem, ext)) return util::make_error(util::os_error_text(EINVAL));
  return place_at_free_name(from, FreeName{folder, std::string(stem), std::string(ext), 1});
}

}  // namespace config
