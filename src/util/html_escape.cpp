/*
 * Escapes every "&", "<" and ">"; a double quote is escaped only under kEscape. All other
 * characters, single quotes included, are copied unchanged.
 */
#include "util/html_escape.h"

namespace util {

std::string html_escape(std::string_view text, HtmlQuotes quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes == HtmlQuotes::kEscape) {
          out += "&quot;";
          break;
        }
        // Under kKeep the quote is copied as it stands.
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

}  // namespace util
