// The locale variables a child program needs to read paths outside ASCII.
//
// LibreOffice and the headless browser take file paths in the character set
// of the locale they inherit. Under no locale at all (a service, a CI
// runner, a minimal shell) a path outside ASCII leaves LibreOffice and its
// UNO bridge waiting until the time-out, and makes the browser print one
// blank page as if it had succeeded. Both get the variables below added to
// their environment. Any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The variables that give a child a UTF-8 character set (C.UTF-8, on every
// Debian) when the inherited locale is not UTF-8, else none. Every other
// part of the locale stays as inherited.
std::vector<std::pair<std::string, std::string>> utf8_locale_env(
    const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
    const std::optional<std::string>& lang);
// The same for this process's environment.
std::vector<std::pair<std::string, std::string>> utf8_locale_env();

}  // namespace platform
