/*
 * Judges whether a PDF is whole from its two ends. looks_like_complete_pdf checks the "%PDF-"
 * header and passes the last kPdfTailBytes to check_pdf_tail, which looks only at what follows the
 * final "%%EOF".
 */
#include "util/pdf_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "util/unique_fd.h"

namespace util {

namespace {

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "<digits> <digits> obj" at the start of s.
bool starts_object(std::string_view s) {
  size_t i = 0;
  for (int number = 0; number < 2; ++number) {
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // Each number needs at least one digit followed by at least one PDF white-space byte, so "12 0
    // obj" matches but "12 0obj" and "12 obj" do not.
    if (i == start || i == s.size() || !is_pdf_space(s[i])) return false;
    while (i < s.size() && is_pdf_space(s[i])) ++i;
  }
  return s.substr(i).starts_with("obj");
}

}  // namespace

PdfTail check_pdf_tail(std::string_view tail) {
  size_t eof = tail.rfind("%%EOF");
  if (eof == std::string_view::npos) return PdfTail::kNoEof;
  std::string_view rest = tail.substr(eof + 5);
  size_t i = 0;
  while (i < rest.size() && is_pdf_space(rest[i])) ++i;
  rest.remove_prefix(i);
  if (rest.starts_with("xref") || rest.starts_with("trailer") || rest.starts_with("startxref") ||
      starts_object(rest))
    return PdfTail::kCutUpdate;
  // An empty remainder, white space, or any other trailing bytes after the last "%%EOF" count as
  // complete.
  return PdfTail::kComplete;
}

bool looks_like_complete_pdf(const std::filesystem::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  constexpr std::string_view kHead = "%PDF-";
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kHead.size()) return false;
  char head[5];
  if (pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != kHead)
    return false;
  const size_t tail_size = std::min(size, kPdfTailBytes);
  std::string tail(tail_size, '\0');
  // A file shorter than kPdfTailBytes is read whole from offset 0; after a short read only the
  // bytes received are checked.
  const ssize_t got = pread(fd.get(), tail.data(), tail_size, static_cast<off_t>(size - tail_size));
  if (got < 0) return false;
  tail.resize(static_cast<size_t>(got));
  return check_pdf_tail(tail) == PdfTail::kComplete;
}

}  // namespace util
