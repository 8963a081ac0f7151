// File-name rules, seq.txt and free output names.
//
// A rule is a text with the placeholders {序號} {電腦} {使用者} {名稱} {日期}
// {時間}; the expansion is cleaned into a file-name stem that is safe on
// Linux and still valid on Windows machines and phones the file travels to
// (reserved device names and \ / : * ? " < > | are cleaned too). A stem keeps
// at most 120 characters and kTitleMaxBytes bytes, so that with a " (n)"
// suffix, an extension and a temporary suffix it fits a 255-byte file name.
//
// seq.txt in the data folder holds "YYYYMMDD N", the day's last number. A
// committed expansion takes the next number under an flock on seq.txt.lock,
// so two processes never take the same number.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace config {

inline constexpr size_t kTitleMaxChars = 120;
inline constexpr size_t kTitleMaxBytes = 200;
inline constexpr size_t kFileNameMaxBytes = 255;

// Expands the rule with the document name at the current local time. With
// commit false it is a preview: it shows the next number and changes nothing.
std::string expand_file_name_rule(std::string_view rule, std::string_view name, bool commit);

// The same at a given local time (one snapshot for {日期}, {時間} and the
// day of the sequence number).
std::string expand_file_name_rule_at(std::string_view rule, std::string_view name, bool commit,
                                     const std::tm& local);

// A document title or any text as a file-name stem; never empty.
std::string title_to_file_name(std::string_view text);

// The message of a save that found no place for its file.
inline constexpr const char* kPlacementFailedText = "無法存檔（檔案可能正被開啟）：";

// The first of "stem.ext", "stem (2).ext", ... in folder whose lstat fails (a
// dangling symlink counts as taken). The stem is cut at a character boundary
// where needed so the name fits 255 bytes. Reserves nothing: place the file
// with place_unique_output. The search is bounded: when the first 9,999
// names are all taken, or a part holds a NUL, it fails with the placement
// message.
util::Result<std::filesystem::path> find_unique_output_path(const std::filesystem::path& folder,
                                                            std::string_view stem,
                                                            std::string_view ext);

// As find_unique_output_path; when that fails, a name past the searched ones
// that may well exist. Only for callers that never replace what they find.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view ext);

// Moves the finished file `from` to a free name in folder, never replacing a
// file that appeared after the name was chosen (it moves on to the next
// name). Returns the path placed, or the system's error text.
util::Result<std::filesystem::path> place_unique_output(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        std::string_view stem,
                                                        std::string_view ext);

// Moves the finished file `from` to the first free name after `taken`, a
// name that was chosen free and then taken by another save: "S (N).ext"
// goes on with "S (N+1).ext", "S.ext" with "S (2).ext", numbered as
// unique_output_path numbers them and never replacing a file. Returns the
// path placed, or the system's error text.
util::Result<std::filesystem::path> place_after_taken_name(const std::filesystem::path& from,
                                                           const std::filesystem::path& taken);

}  // namespace config
