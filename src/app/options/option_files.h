// The stamp and letterhead files: which kinds the chooser offers, and a
// first look at a chosen file so an unusable one is reported at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class OptionFile { kStamp, kLetterhead };

// Extensions without dots, as the dialog's one filter "檔案" lists them.
std::vector<std::string> option_file_extensions(OptionFile which);

// Why the chosen file cannot serve (cannot be read, not a PNG/JPEG, not a
// PDF or picture for the letterhead); nullopt when it looks usable.
// Reads the first bytes only.
std::optional<std::string> option_file_problem(OptionFile which, const std::filesystem::path& path);

}  // namespace app
