/*
 * Reader walks a view of PDF text with one cursor, skipping white space and % comments before
 * tokens, and steps over one value at a time without building it. The public functions record the
 * cursor before and after each step and cut that span out of the text, so entries and elements are
 * exact source text without surrounding white space. pdf_text_string stands apart, writing UTF-8
 * text as UTF-16BE hex.
 */
#include "engine/pdf_syntax.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "util/utf8.h"

namespace engine {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  size_t at() const { return i_; }
  // Skips first, so trailing white space and comments count as the end.
  bool done() {
    skip();
    return i_ >= t_.size();
  }
  // A comment runs to the end of its line; the line break is then skipped as white space.
  void skip() {
    while (i_ < t_.size()) {
      if (pdf_is_white(t_[i_])) {
        ++i_;
      } else if (t_[i_] == '%') {
        while (i_ < t_.size() && t_[i_] != '\n' && t_[i_] != '\r') ++i_;
      } else {
        break;
      }
    }
  }
  // substr stops at the end of the text, so a match near the end simply fails.
  bool starts(std::string_view s) { return t_.substr(i_, s.size()) == s; }
  bool eat(std::string_view s) {
    skip();
    if (!starts(s)) return false;
    i_ += s.size();
    return true;
  }
  // A name after its "/", or a bare word (number, true, R, ...).
  std::string word() {
    size_t start = i_;
    while (i_ < t_.size() && !pdf_is_white(t_[i_]) && !pdf_is_delimiter(t_[i_])) ++i_;
    return std::string(t_.substr(start, i_ - start));
  }
  // Skips one value, noting where each reference in it stands when
  // `refs` is given; false when it is malformed.
  bool value(std::vector<std::pair<size_t, size_t>>* refs = nullptr) {
    skip();
    if (i_ >= t_.size()) return false;
    // Tested before the single '<' below, which starts a hex string.
    if (starts("<<")) {
      i_ += 2;
      while (!eat(">>")) {
        if (done() || !eat("/")) return false;
        word();
        if (!value(refs)) return false;
      }
      return true;
    }
    const char c = t_[i_];
    if (c == '[') {
      ++i_;
      while (!eat("]")) {
        if (done() || !value(refs)) return false;
      }
      return true;
    }
    if (c == '(') {
      // Depth rises at the opening '(', so "(a(b)c)" counts 1, 2, 1, 0 and ends after the last
      // ')'; a backslash steps over the next character, so "\)" never closes.
      int depth = 0;
      for (; i_ < t_.size(); ++i_) {
        if (t_[i_] == '\\') {
          ++i_;
        } else if (t_[i_] == '(') {
          ++depth;
        } else if (t_[i_] == ')' && --depth == 0) {
          ++i_;
          return true;
        }
      }
      return false;
    }
    if (c == '<') {
      // A hex string ends at the first '>' after it.
      size_t end = t_.find('>', i_);
      if (end == std::string_view::npos) return false;
      i_ = end + 1;
      return true;
    }
    if (c == '/') {
      ++i_;
      word();
      return true;
    }
    // A stray ')', ']', '>', '{' or '}' cannot start a value.
    if (pdf_is_delimiter(c)) return false;
    const size_t start = i_;
    const std::string first = word();
    if (first.empty()) return false;
    // "n g R": an indirect reference is one value.
    const size_t after_first = i_;
    if (std::all_of(first.begin(), first.end(), ::isdigit)) {
      skip();
      const std::string second = word();
      skip();
      // "12 0 R" gives the span starting at '1' with length 6; "12 0 Rx" is no reference, because
      // the R must stand alone.
      if (!second.empty() && std::all_of(second.begin(), second.end(), ::isdigit) && starts("R") &&
          (i_ + 1 >= t_.size() || pdf_is_white(t_[i_ + 1]) || pdf_is_delimiter(t_[i_ + 1]))) {
        ++i_;
        if (refs) refs->emplace_back(start, i_ - start);
        return true;
      }
      // Not a reference: back up so the second number is its own value, as in "[1 2 3]".
      i_ = after_first;
    }
    return true;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> split_pdf_dictionary(
    std::string_view text) {
  return split_leading_pdf_dictionary(text, false);
}

std::optional<std::vector<std::pair<std::string, std::string>>> split_leading_pdf_dictionary(
    std::string_view text, bool more_may_follow) {
  Reader r(text);
  if (!r.eat("<<")) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  while (!r.eat(">>")) {
    if (r.done() || !r.eat("/")) return std::nullopt;
    std::string key = r.word();
    // Skipping here makes the value's text start at its first character; its end is where value()
    // stops, before any trailing white space. "<< /Parent 3 0 R >>" gives ("Parent", "3 0 R").
    r.skip();
    const size_t start = r.at();
    if (!r.value()) return std::nullopt;
    out.emplace_back(std::move(key), std::string(text.substr(start, r.at() - start)));
  }
  if (!more_may_follow && !r.done()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::pair<size_t, size_t>>> pdf_reference_spans(std::string_view text) {
  Reader r(text);
  std::vector<std::pair<size_t, size_t>> refs;
  // The whole text must be one value, with only white space or comments after it.
  if (!r.value(&refs) || !r.done()) return std::nullopt;
  return refs;
}

std::optional<std::vector<std::string>> split_pdf_array(std::string_view text) {
  Reader r(text);
  if (!r.eat("[")) return std::nullopt;
  std::vector<std::string> out;
  while (!r.eat("]")) {
    if (r.done()) return std::nullopt;
    r.skip();
    const size_t start = r.at();
    if (!r.value()) return std::nullopt;
    out.emplace_back(text.substr(start, r.at() - start));
  }
  if (!r.done()) return std::nullopt;
  return out;
}

std::string pdf_text_string(std::string_view utf8) {
  const std::string text = util::lossy_utf8(utf8);
  std::string out = "<FEFF";
  char buf[8];
  auto unit = [&](unsigned v) {
    std::snprintf(buf, sizeof buf, "%04X", v);
    out += buf;
  };
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = util::next_code_point(text, i);
    // Code points above the BMP become a surrogate pair: U+1F600 gives v = 0xF600, units D83D and
    // DE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  // Empty input gives "<FEFF>".
  return out + ">";
}

}  // namespace engine
