#include "app/documents/print_kinds.h"

#include <cstddef>
#include <fstream>

#include "util/utf8.h"

namespace app {

namespace {

bool starts(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Text CUPS's texttopdf prints as it stands: UTF-8 without NULs or other
// control characters than tab, line feed, form feed and carriage return.
bool plain_text(std::string_view s) {
  if (s.empty()) return false;
  // A cut at the end of the sample may split a character.
  size_t cut = s.size();
  for (size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut - 1]) & 0xC0) == 0x80; ++back)
    --cut;
  if (cut > 0 && static_cast<unsigned char>(s[cut - 1]) >= 0xC0) --cut;
  std::string_view body = s.size() >= 65536 ? s.substr(0, cut) : s;
  if (!util::is_valid_utf8(body)) return false;
  for (unsigned char c : body) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> printable_format_of(std::string_view h) {
  if (starts(h, "%PDF-")) return "application/pdf";
  if (starts(h, "%!") || starts(h, "\xC5\xD0\xD3\xC6")) return "application/postscript";
  if (starts(h, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts(h, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(h, "GIF87a") || starts(h, "GIF89a")) return "image/gif";
  if (starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4)))
    return "image/tiff";
  if (plain_text(h)) return "text/plain";
  return std::nullopt;
}

std::optional<std::string> printable_format_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(65536, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  return printable_format_of(head);
}

}  // namespace app
