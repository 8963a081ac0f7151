// Whether a converted page must show text: a check on the browser's result.
//
// Headless browsers can print a blank page and still exit 0 (a path they
// could not read, a locale they could not use). A source whose page has
// text must not come out blank. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace web {

// Whether the page printed from this source shows text: a text file with a
// character that is not blank, or an HTML page (not a web archive, not
// UTF-16) with such a character outside its tags, comments, head title,
// scripts and styles. Images and the rest: false, as nothing is known.
bool expects_visible_text(const std::filesystem::path& source, std::string_view bytes);

// The HTML rule alone.
bool html_has_visible_text(std::string_view html);

// A character that is neither white space nor a no-break or ideographic
// space (UTF-8).
bool has_non_blank_character(std::string_view text);

}  // namespace web
