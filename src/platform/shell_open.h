// Handing a file to the desktop: open it with its default program, or show
// it selected in the file manager.
//
// Programs are started with an argument vector (never a shell line) and an
// absolute path, so no file name can be read as an option or a command;
// they are detached and reaped, so a long-lived agent collects no zombies.
// The file manager is asked over the session bus
// (org.freedesktop.FileManager1) on a private connection that lives for the
// one call; without a bus or a file-manager service the folder is opened
// with xdg-open instead. Opening a file can report that the opener failed
// (no program for the file, above all), which the window tells its user;
// the file manager's fallbacks are silent: there is nobody to tell.
// Any thread; the D-Bus call can take seconds, so a window or the agent's
// loop runs reveal_in_file_manager on reveal_file_thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

namespace fs = std::filesystem;

// Why the opener did not open the file, from xdg-open's exit code.
enum class OpenFailure {
  kNoProgram,      // 3: no program handles the file; or no xdg-open at all
  kFileGone,       // 2: the file does not exist
  kProgramFailed,  // 4: the program it started reported failure
  kOther,          // 1 (bad arguments), another code, or a signal
};

// The failure an opener's end stands for; nullopt when it opened the file.
std::optional<OpenFailure> open_failure_of(bool exited, int code);

// Called when the opener did not open the file, with why, and how it ended
// for the log: "exit 3", "signal 9", or why it could not start.
using OpenFailed = std::function<void(OpenFailure why, const std::string& how)>;

// Opens the file with its default program (xdg-open) and returns at once.
// With `failed`, a thread of its own waits for the opener (which may last as
// long as the program it runs) and calls `failed` on that thread when it
// reports failure.
void shell_open(const fs::path& path, OpenFailed failed = {});

// Shows the file selected in a file-manager window; when that fails, opens
// its folder (or, for a path that is gone, the folder above it).
void reveal_in_file_manager(const fs::path& path);

// A file is shown selected, a folder is shown as itself; when the file
// manager cannot be asked, the folder is opened with xdg-open. Returns as
// soon as the request is made.
void show_in_file_manager(const fs::path& path);

// Thread body: reveal_in_file_manager(path), then ends. Start it detached.
void reveal_file_thread(fs::path path);

}  // namespace platform
