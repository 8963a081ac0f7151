// Small PDFs with the slips that editors, mail filters and fuzzers leave,
// spelled out object by object, for the tests that hand such files to the
// engine, the window or a quick save.
#pragma once

#include <string>

namespace testsupport {

// One US Letter page: the text `label` (Helvetica, 24 pt) near its top-left
// corner over a blue 100 x 100 square, the font under the resource name
// `font` ("/F1", or escaped such as "/F#201"), the page's own resources
// holding a graphics state whose line width is written as `line_width`.
// Objects: 1 catalog, 2 page tree, 3 page, 4 content, 5 font.
std::string one_page_pdf(const std::string& label, const std::string& font = "/F1",
                         const std::string& line_width = "1");

// one_page_pdf (font "/F1") whose page tree gives its /Count as object 6, a
// stream whose /Length names the stream itself: damage where a walk of the
// pages does not look.
std::string looping_count_pdf(const std::string& label);

// `pdf` with one more update appended: a cross-reference table holding
// `subsections` (such as "4 1\n0000000000 00001 f \n"), then "trailer"
// followed by `trailer`, in which "PREV" stands for the offset of the
// file's previous section.
std::string with_update(const std::string& pdf, const std::string& subsections,
                        std::string trailer);

// One 200 x 100 page with a green square in its content and one text
// field (red appearance, right half) at the bottom of a field tree `levels`
// deep that lists each kid twice at every level: 2^levels paths lead to the
// widget. Objects: 1 catalog, 2 page tree, 3 page, 4 content, 5 appearance,
// 6 … 5 + levels the fields, then the widget.
std::string doubling_form(int levels);

}  // namespace testsupport
