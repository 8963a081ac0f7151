// Text placed into HTML: "&", "<" and ">" always, and '"' too where the text
// goes inside a double-quoted attribute.
#pragma once

#include <string>
#include <string_view>

namespace util {

enum class HtmlQuotes { kKeep, kEscape };

std::string html_escape(std::string_view text, HtmlQuotes quotes = HtmlQuotes::kEscape);

}  // namespace util
