// Which files the virtual printer's CUPS queue can take, decided by their
// first bytes (never by their name or by a program they name): PDF,
// PostScript, the common images and plain text go through cups-filters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// The MIME type CUPS is given for content starting with these bytes, or none.
std::optional<std::string> printable_format_of(std::string_view head);

// The same for a file (its first 64 KiB); none when it cannot be read.
std::optional<std::string> printable_format_of_file(const std::filesystem::path& path);

}  // namespace app
