// Free names for new files, and placing a file at one without ever
// replacing another.
//
// A folder's free name for a stem and an extension is the first of
// "stem.ext", "stem (2).ext", "stem (3).ext", ... that nothing holds (lstat
// fails; a dangling link counts as taken). A name is only chosen, never
// reserved: the file goes there with renameat2(RENAME_NOREPLACE), and when
// another process took the name in between, to the next free number.
// Free functions, no state: callable from any thread and any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace config {

inline constexpr size_t kFileNameMaxBytes = 255;

// The message of a save that found no place for its file.
inline constexpr const char* kPlacementFailedText = "無法存檔（檔案可能正被開啟）：";

// A name chosen because it was free: "stem.ext" is number 1, "stem (N).ext"
// number N. The stem is cut at a character boundary where needed so that the
// name fits 255 bytes.
struct FreeName {
  std::filesystem::path folder;
  std::string stem;
  std::string ext;
  uint64_t number = 1;

  std::filesystem::path path() const;
};

// The folder's first free name from "stem.ext" on. The search is bounded:
// when the first 9,999 names are all taken, or a part holds a NUL, it fails
// with the placement message.
util::Result<FreeName> find_free_name(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view ext);

// The path of find_free_name; when that fails, a name past the searched ones
// that may well exist. Only for callers that never replace what they find.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view ext);

// Moves the finished file `from` to `name`, or, should another file have
// taken it since it was chosen, to the next free number after it. Never
// replaces a file. Returns the path placed, or the system's error text.
util::Result<std::filesystem::path> place_at_free_name(const std::filesystem::path& from,
                                                       const FreeName& name);

// find_free_name, then place_at_free_name.
util::Result<std::filesystem::path> place_unique_output(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        std::string_view stem,
                                                        std::string_view ext);

}  // namespace config
