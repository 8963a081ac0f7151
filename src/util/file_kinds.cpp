/*
 * Sorts input paths by extension. extension_of takes the last path component. is_office_file and
 * is_browser_kind lower-case the extension and match it against fixed lists. is_convertible_input
 * also requires an existing regular file, and accepts pdf.
 */
#include "util/file_kinds.h"

#include <sys/stat.h>

#include <cstddef>
#include <iterator>

#include "util/utf8.h"

namespace util {
std::optional<std::string> extension_of(std::string_view path) {
  // Only '/' separates components. Examples: "a.b/c" gives name "c" and no extension; "dir/" gives
  // an empty name and no extension; "x.tar.gz" gives "gz".
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // A name "." also lands here, because its only dot is at position 0.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

OfficeKind is_office_file(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return OfficeKind::kNone;
  std::string e = ascii_lower(*ext);
  if (e == "doc" || e == "docx" || e == "rtf") return OfficeKind::kWord;
  if (e == "xls" || e == "xlsx" || e == "xlsm" || e == "csv") return OfficeKind::kExcel;
  if (e == "ppt" || e == "pptx") return OfficeKind::kPowerPoint;
  return OfficeKind::kNone;
}

std::string_view office_display_name(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::kWord: return "Word";
    case OfficeKind::kExcel: return "Excel";
    case OfficeKind::kPowerPoint: return "PowerPoint";
    case OfficeKind::kNone: break;
  }
  return {};
}

bool is_browser_kind(std::string_view path) {
  static constexpr std::string_view kKinds[] = {
      "md",   "htm",  "mht",  "jpg",  "png",   "gif",   "bmp",  "svg",  "txt",
      "log",  "ini",  "xml",  "yml",  "cfg",   "nfo",   "html", "jpeg", "jfif",
      "webp", "avif", "json", "yaml", "xhtml", "shtml", "mhtml"};
  // Pins the list at 25 entries, so any edit to the list must update this count too.
  static_assert(std::size(kKinds) == 25);
  auto ext = extension_of(path);
  if (!ext) return false;
  std::string e = ascii_lower(*ext);
  for (std::string_view k : kKinds)
    if (e == k) return true;
  return false;
}

bool is_convertible_input(std::string_view path) {
  struct stat st;
  // stat follows links, and any stat failure counts as not convertible.
  if (stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (is_office_file(path) != OfficeKind::kNone) return true;
  if (is_browser_kind(path)) return true;
  auto ext = extension_of(path);
  return ext && ascii_lower(*ext) == "pdf";
}

}  // namespace util
