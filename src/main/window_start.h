// The pieces of the window mode's start-up that need no window: the command
// line, the hand-over request file, the inbox clean-up, the title and the
// icon. run_window_mode (window_mode.h) strings them together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/shared_types.h"

namespace mainentry {

// --shot PATH (last wins; --shot as the last argument clears it), --show
// (ignored), --set K=V (split at the first "="; a word without "=" is
// dropped); every other argument is a file made absolute against the
// current directory ("." components dropped, ".." kept for the kernel).
config::StartRequest parse_window_args(const std::vector<std::string>& args);

// The request file's text: the paths joined by LF, nothing after the last.
// Paths holding CR or LF are left out (they would split into other paths);
// the caller logs them.
std::string request_file_text(const std::vector<std::filesystem::path>& files,
                              std::vector<std::filesystem::path>* skipped = nullptr);

// Writes work/<name>.tmp and renames it to inbox/<name>.req. Returns the
// request path, or nullopt when it could not be placed (logged).
std::optional<std::filesystem::path> hand_over_to_running_window(
    const std::vector<std::filesystem::path>& files);

// Whether the inbox holds a hand-over request (extension "req") that no
// window has read.
bool inbox_has_requests(const std::filesystem::path& inbox);

// A closing window gives up taking hand-overs: `release` gives up the
// instance lock, so a window started from now on is the first. A request
// that came in before that (its sender saw the lock held) would wait for
// the next start: `start_window` starts a new window for it, which reads
// it. Whether one was started.
bool give_up_hand_overs(const std::function<void()>& release,
                        const std::function<void()>& start_window);

// Starts a new window process (detached), as the agent does.
void start_window_process();

// Deletes the inbox entries whose extension is exactly "conv" (plain files).
void delete_inbox_conv_files(const std::filesystem::path& inbox);

// "Quorvel-PDF虛擬印表機　更新:Y-M-D" from the executable's modification time
// (local time, no zero padding); the base text alone when it is unknown.
std::string window_title();
std::string window_title_for(const std::filesystem::path& exe);

inline constexpr int kIconSize = 64;
// 64×64 RGBA, rows from the top.
std::vector<uint8_t> render_window_icon();

}  // namespace mainentry
