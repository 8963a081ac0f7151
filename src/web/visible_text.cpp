/*
 * Predicts from the source bytes whether the printed page ought to show text. Text sources are
 * decoded as they are for printing, then scanned for a character that is not blank. HTML is
 * lower-cased for matching and stripped of tags, comments and the content of hidden elements, and
 * what remains is scanned the same way.
 */
#include "web/visible_text.h"

#include <cstddef>
#include <initializer_list>
#include <string>

#include "util/utf8.h"
#include "web/browser_convert.h"

namespace web {
namespace {

// Elements whose content is never printed as text.
constexpr std::string_view kHiddenElements[] = {"script", "style", "title", "template", "noscript"};

// The name of a hidden element whose start tag begins at lower[at], if any.
std::string_view hidden_element_at(std::string_view lower, size_t at) {
  for (std::string_view name : kHiddenElements) {
    // When '<' is the last byte, at + 1 equals the size, so the compare sees an empty remainder
    // and no name matches.
    if (lower.compare(at + 1, name.size(), name) != 0) continue;
    const size_t after = at + 1 + name.size();
    // "<style>" or "<style media=…>", not "<styled-box>".
    if (after >= lower.size() || lower[after] == '>' || lower[after] == '/' ||
        lower[after] == ' ' || lower[after] == '\t' || lower[after] == '\n' || lower[after] == '\r')
      return name;
  }
  return {};
}

}  // namespace

bool has_non_blank_character(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    // Each invalid byte comes back as U+FFFD, which is not in the blank list, so any invalid UTF-8
    // counts as a visible character.
    const char32_t cp = util::next_code_point(text, i);
    if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v' ||
        cp == 0xA0 || cp == 0x3000 || cp == 0xFEFF)
      continue;
    if (cp == '&') {
      // The no-break space written as an entity prints nothing either.
      bool blank_entity = false;
      for (std::string_view e : {"&nbsp;", "&#160;", "&#xa0;"})
        blank_entity |= util::ascii_lower(std::string(text.substr(at, e.size()))) == e;
      if (blank_entity) {
        // Moves to just past the entity's ';', which the match guarantees is its last byte.
        i = at + text.substr(at).find(';') + 1;
        continue;
      }
    }
    return true;
  }
  return false;
}

bool html_has_visible_text(std::string_view html) {
  const std::string lower = util::ascii_lower(std::string(html));
  std::string text;
  size_t i = 0;
  while (i < lower.size()) {
    const size_t lt = lower.find('<', i);
    // Text is copied from the original html while positions come from lower; they line up because
    // lower-casing keeps byte positions.
    text.append(html.substr(i, lt == std::string::npos ? std::string::npos : lt - i));
    if (lt == std::string::npos) break;
    size_t resume;
    if (lower.compare(lt, 4, "<!--") == 0) {
      const size_t end = lower.find("-->", lt + 4);
      resume = end == std::string::npos ? lower.size() : end + 3;
    } else if (std::string_view name = hidden_element_at(lower, lt); !name.empty()) {
      // Skips through the '>' of the closing tag. With no closing tag everything after the element
      // is dropped, so "<script>x" yields no text.
      const size_t close = lower.find("</" + std::string(name), lt);
      const size_t end = close == std::string::npos ? close : lower.find('>', close);
      resume = end == std::string::npos ? lower.size() : end + 1;
    } else {
      const size_t end = lower.find('>', lt);
      resume = end == std::string::npos ? lower.size() : end + 1;
    }
    text += ' ';  // a tag separates words
    i = resume;
  }
  return has_non_blank_character(text);
}

bool expects_visible_text(const std::filesystem::path& source, std::string_view bytes) {
  switch (source_kind(source)) {
    case SourceKind::kText: return has_non_blank_character(decode_text_file(bytes));
    case SourceKind::kHtml:
      // Big5 or other non-UTF-8 HTML turns into U+FFFD here, which counts as visible text.
      return !starts_with_utf16_bom(bytes) && html_has_visible_text(util::lossy_utf8(bytes));
    case SourceKind::kImage:
    case SourceKind::kWebArchive: return false;
  }
  return false;
}

}  // namespace web
