// The desktop's start-up entry and the "open with" entry for Office files.
//
// Auto-start is an XDG autostart desktop entry that runs "<exe> --agent" at
// log-on; the Office command is a desktop entry (hidden from menus) listing
// the Office MIME types, so every freedesktop file manager offers it under
// "Open With". An entry that exists is what "switched on" means. Both are
// left alone while ZEDID_HOME is set, so a portable or test run never
// rewrites the user's real desktop. Failures are ignored, as nothing here is
// worth interrupting the user for. Any thread; two processes may write at
// once, and each write replaces the file whole (the last writer wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kContextMenuCaption = "用Quorvel轉成 PDF";

// ${XDG_CONFIG_HOME:-~/.config}/autostart/QuorvelPDF.desktop
fs::path autostart_entry_path();
// ${XDG_DATA_HOME:-~/.local/share}/applications/quorvelpdf-convert.desktop
fs::path context_menu_entry_path();

// One Exec= argument: quoted with ", `, $ and \ escaped, % doubled, then
// escaped once more as a string value (so one \ in a path is four in the file).
std::string desktop_exec_argument(std::string_view arg);

// The MIME type of one of the nine context-menu extensions ("docx"), or empty.
std::string office_mime_type(std::string_view extension);

std::string autostart_entry_text(const fs::path& exe);
std::string context_menu_entry_text(const fs::path& exe, const std::vector<std::string>& extensions,
                                    const std::optional<fs::path>& icon);

// On: writes the autostart entry for the running executable; off removes it.
void set_autostart(bool on);

// Writes the entry offering exactly these extensions, or removes it when the
// list is empty; then refreshes the folder's MIME cache. Callers check
// ZEDID_HOME first (the upkeep does).
void write_context_menu_entry(const std::vector<std::string>& extensions,
                              const std::optional<fs::path>& icon = std::nullopt);

// Whether our entry exists and offers .docx: the settings' default for the
// context-menu switch when config.txt has no line for it.
bool context_menu_entry_present();

}  // namespace platform
