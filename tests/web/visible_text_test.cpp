// Which sources must print with text: the check that catches a blank page
// reported as converted.
#include "web/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs web::expects_visible_text over a table of file names and bytes. Pages holding only a title,
// style, script, comments or blank entities, UTF-16 pages, and .mht or .png files must report no
// visible text; body text, text after a closed script and non-blank .txt or .log content, even
// markup, must report some.
TEST(VisibleText, HtmlAndTextSources) {
  // The bytes field is a std::string so the UTF-16 row, built with an explicit length of 6, keeps
  // its zero bytes.
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    bool expected;
  } rows[] = {
      {"html body text", "a.html", "<html><head></head><body><p>你好</p></body></html>", true},
      {"text without any tag", "a.htm", "plain words", true},
      {"text after a script", "a.html", "<script>var a='<p>';</script>x", true},
      {"only a title, style and script", "a.html",
       "<HTML><HEAD><TITLE>題目</TITLE><STYLE>p{color:red}</STYLE></HEAD>"
       "<BODY><Script type=x>document.write('hi')</SCRIPT></BODY></HTML>",
       false},
      {"a comment and blanks", "a.html", "<!-- 註解 --><body>\n\t&nbsp;&#160;\u3000</body>", false},
      {"a styled element is not a style", "a.html", "<styled-box>x</styled-box>", true},
      {"unclosed script hides the rest", "a.html", "<script>x", false},
      {"empty page", "a.html", "", false},
      {"UTF-16 page: not judged", "a.html", std::string("\xFF\xFEh\0i\0", 6), false},
      {"web archive: not judged", "a.mht", "hello", false},
      {"image: not judged", "a.png", "hello", false},
      {"text file", "a.txt", "Tom & Jerry", true},
      {"text file of blanks and a byte-order mark", "a.txt", "\xEF\xBB\xBF \n\r\n", false},
      {"text file in Big5", "a.log", "\xA4\xA4\xA4\xE5", true},
      {"text file of markup is text", "a.txt", "<p></p>", true},
  };
  for (const auto& row : rows) {
    // Labels failures with the row name, and EXPECT_EQ keeps the loop going past a mismatch so
    // every row is checked.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(web::expects_visible_text(row.file, row.bytes), row.expected);
  }
}

}  // namespace
