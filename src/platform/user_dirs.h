// The user's Documents folder and the names that stand for this computer and
// this user in file-name rules.
//
// Documents: XDG_DOCUMENTS_DIR from ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs,
// else ~/Documents when it is a folder, else the home folder. Read from the
// process environment record, so tests point it at their own folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/users.h"

namespace platform {

std::filesystem::path documents_folder();

// XDG_DOCUMENTS_DIR of a user-dirs.dirs text: "$HOME/..." (home substituted)
// or an absolute path, with the shell's backslash escapes undone; nullopt
// when absent or relative.
std::optional<std::string> documents_dir_from_user_dirs(std::string_view text,
                                                        std::string_view home);

// $HOME, else the password database's home, else "/".
using util::home_folder;

// gethostname(); empty when it fails.
std::string host_name();

// The login name of getpwuid(getuid()), else $USER, else empty.
std::string login_name();

}  // namespace platform
