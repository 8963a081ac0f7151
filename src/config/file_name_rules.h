// File-name rules and seq.txt.
//
// A rule is a text with the placeholders {序號} {電腦} {使用者} {名稱} {日期}
// {時間}; the expansion is cleaned into a file-name stem that is safe on
// Linux and still valid on Windows machines and phones the file travels to
// (reserved device names and \ / : * ? " < > | are cleaned too). A stem keeps
// at most 120 characters and kTitleMaxBytes bytes, so that with a " (n)"
// suffix, an extension and a temporary suffix it fits a 255-byte file name
// (free_names.h places it; output_naming.h does both for an output).
//
// seq.txt in the data folder holds "YYYYMMDD N", the day's last number. A
// committed expansion takes the next number under an flock on seq.txt.lock,
// so two processes never take the same number.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace config {

inline constexpr size_t kTitleMaxChars = 120;
inline constexpr size_t kTitleMaxBytes = 200;

// Expands the rule with the document name at the current local time. With
// commit false it is a preview: it shows the next number and changes nothing.
std::string expand_file_name_rule(std::string_view rule, std::string_view name, bool commit);

// The same at a given local time (one snapshot for {日期}, {時間} and the
// day of the sequence number).
std::string expand_file_name_rule_at(std::string_view rule, std::string_view name, bool commit,
                                     const std::tm& local);

// A document title or any text as a file-name stem; never empty and never
// hidden: a stem that would begin with "." gets "_" before it, as a
// reserved device name does.
std::string title_to_file_name(std::string_view text);

}  // namespace config
