// Just enough PDF syntax to edit a dictionary as qpdf prints it
// (--show-object): the top-level entries of "<< ... >>" as keys and the
// exact text of their values, and strings written for a PDF file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// PDF's white-space and delimiter characters.
inline bool pdf_is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
inline bool pdf_is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// The entries of a dictionary's text in order: the key without its "/" and
// the value's text as written (an indirect reference "12 0 R" is one value).
// nullopt when the text is not one well-formed dictionary.
std::optional<std::vector<std::pair<std::string, std::string>>> split_pdf_dictionary(
    std::string_view text);

// The same for a dictionary at the start of the text, with anything after
// it allowed when more_may_follow is set.
std::optional<std::vector<std::pair<std::string, std::string>>> split_leading_pdf_dictionary(
    std::string_view text, bool more_may_follow);

// Where the indirect references stand in the text of one value (offset
// and length of each "12 0 R", none inside strings); nullopt when the text
// is not one well-formed value.
std::optional<std::vector<std::pair<size_t, size_t>>> pdf_reference_spans(std::string_view text);

// The elements of an array's text, each as written; nullopt when the text
// is not one well-formed array.
std::optional<std::vector<std::string>> split_pdf_array(std::string_view text);

// A text string of UTF-8 text as UTF-16BE with its byte-order mark, in hex:
// <FEFF...>. Bytes that are not UTF-8 read as U+FFFD.
std::string pdf_text_string(std::string_view utf8);

}  // namespace engine
