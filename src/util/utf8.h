// UTF-8 helpers.
//
// Linux paths and arguments are bytes. Keep them as bytes; decode lossily only
// for display, the log and D-Bus, which need valid text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Strict: rejects overlong forms, surrogates (U+D800..U+DFFF) and values
// above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// CR, LF and the other line breaks become blanks, so a file name cannot
// forge a second log line.
std::string flatten_line_breaks(std::string_view s);

// ASCII letters lower-cased, every other byte kept (file extensions, tags).
std::string ascii_lower(std::string_view s);
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Same length and the same bytes once ASCII letters are lower-cased.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends the UTF-8 form of a code point (which must be valid).
void append_utf8(std::string& out, char32_t cp);

// The longest prefix of at most max_bytes that does not end inside a
// character.
std::string_view cut_to_utf8_bytes(std::string_view s, size_t max_bytes);

// Decodes the code point at s[i], advancing i; invalid bytes give U+FFFD and
// advance by one. Requires i < s.size().
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace util
