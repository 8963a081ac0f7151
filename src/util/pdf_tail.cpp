#include "agent/pdf_tail.h"

namespace agent {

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
  return PdfTail::kComplete;
}

}  // namespace agent
