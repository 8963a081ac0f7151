// Grayscale written as an update appended to the file: taken where the
// file has no form and the update adds little, its output whole and gray
// either way.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <vector>

#include "engine/colour/colour_file.h"
#include "engine/colour/gray_update.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"
#include "util/work_files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

std::string stream(const std::string& data, const std::string& dict = "") {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// `pages` pages of red words and a form named /A drawing an RGB picture,
// each with `links` links of its own (objects of their own), the first `coloured` of them with red
// borders, and what `extra` adds.
enum class Extra {
  kNone,
  kForm,           // a form, and its widget on the first page
  kColouredGlyph,  // a blue Type 3 glyph on the last page: it becomes a picture
};
std::string linked_pdf(int pages, int links, int coloured, Extra extra = Extra::kNone) {
  const bool form = extra == Extra::kForm;
  std::vector<std::string> o = {form
                                    ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] "
                                      "/DA (/Helv 0 Tf 1 0 0 rg) >> >>"
                                    : "<< /Type /Catalog /Pages 2 0 R >>",
                                "",
                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                form ? "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect "
                                       "[10 10 60 30] /DA (/Helv 0 Tf 0 0 1 rg) /MK << /BG [0 1 0] "
                                       ">> >>"
                                     : "null",
                                "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                                "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
                                "/Encoding << /Type /Encoding /Differences [97 /a] >> "
                                "/FirstChar 97 /LastChar 97 /Widths [1000] >>",
                                stream("1000 0 d0 0 0 1 rg 0 0 1000 1000 re f"),
                                stream("/Im Do",
                                       "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                       "/Resources << /XObject << /Im 8 0 R >> >>"),
                                stream(std::string("\x00\x00\xff\xff\x00\x00", 6),
                                       "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                       "/ColorSpace /DeviceRGB /BitsPerComponent 8")};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const bool glyph = extra == Extra::kColouredGlyph && p == pages - 1;
    o.push_back(stream("1 0 0 rg BT /F1 20 Tf 10 150 Td (Words " + std::to_string(p + 1) +
                       ") Tj ET q 30 0 0 30 150 150 cm /A Do Q" +
                       (glyph ? " BT /T3 50 Tf 120 20 Td (a) Tj ET" : "")));
    const int contents = static_cast<int>(o.size());
    std::string annots = form && p == 0 ? "4 0 R" : "";
    for (int k = 0; k < links; ++k) {
      o.push_back("<< /Type /Annot /Subtype /Link /Rect [10 " + std::to_string(40 + 12 * (k % 10)) +
                  " 190 " + std::to_string(50 + 12 * (k % 10)) + "] /Border [0 0 2] " +
                  (k < coloured ? "/C [1 0 0] " : "") + "/A << /S /URI /URI (https://example.org/" +
                  std::to_string(p) + "/" + std::to_string(k) + ") >> >>");
      annots += " " + std::to_string(o.size()) + " 0 R";
    }
    o.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 "
        "3 0 R /T3 5 0 R >> /XObject << /A 7 0 R >> >> /Contents " +
        std::to_string(contents) + " 0 R /Annots [" + annots + "] >>");
    kids += " " + std::to_string(o.size()) + " 0 R";
  }
  o[1] = "<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(pages) + " >>";
  return util::pdf_file_from_objects(o);
}

struct Links {
  std::set<std::string> uris;
  int coloured = 0;  // links whose /C is not one gray level
};

Links links_of(const fs::path& pdf) {
  Links out;
  QPDF q;
  q.processFile(pdf.c_str());
  for (QPDFObjectHandle page : q.getAllPages()) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle a : annots.getArrayAsVector()) {
      if (!a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
      out.uris.insert(a.getKey("/A").getKey("/URI").getStringValue());
      QPDFObjectHandle c = a.getKey("/C");
      out.coloured += c.isArray() && c.getArrayNItems() != 1;
    }
  }
  return out;
}

// Gray of `pdf` (`pages` pages, the last `pictures` of them becoming
// pictures): written by an update (the input's bytes, then the changes) or
// whole, as `by_update` says. Either way every link stays with its
// address, the borders and the words turn gray and qpdf finds the file
// sound.
void expect_gray(const IsolatedEnv& env, const std::string& pdf, int pages, bool by_update,
                 int pictures = 0) {
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(in, pdf);
  const Links before = links_of(in);
  ASSERT_GT(before.coloured, 0);
  util::WorkFiles files;
  ColourFileWork work;
  util::Status st = change_file_colours(files, in, out, true, false, &work);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(work.rebuilt, static_cast<size_t>(pictures));
  const std::string written = testsupport::read_file(out);
  EXPECT_EQ(written.size() > pdf.size() && written.compare(0, pdf.size(), pdf) == 0, by_update);
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
  const Links after = links_of(out);
  EXPECT_EQ(after.uris, before.uris);
  EXPECT_EQ(after.coloured, 0);
  std::string words;
  EXPECT_EQ(testsupport::run_command({"pdftotext", out.string(), "-"}, &words), 0);
  // The words of every page; the colours of the first and the last.
  for (int p = 1; p <= pages - pictures; ++p)
    EXPECT_NE(words.find("Words " + std::to_string(p) + "\n"), std::string::npos) << p;
  for (int p : {1, pages}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(enginetest::count_pixels(enginetest::poppler_raster(out, p, 36, env.root()),
                                       enginetest::is_coloured),
              0);
  }
}

// 100,000 links, two of them coloured on each page: a whole write would
// hold them all in memory.
TEST(GrayUpdate, AFileOfManyObjectsComesOutGrayByAnUpdate) {
  IsolatedEnv env;
  expect_gray(env, linked_pdf(50, 2000, 2), 50, true);
}

// A page found coloured in the updated file becomes a picture: the file
// is then written whole, its links gray there too.
TEST(GrayUpdate, APageFoundColouredAfterTheUpdateBecomesAPicture) {
  IsolatedEnv env;
  expect_gray(env, linked_pdf(50, 2000, 2, Extra::kColouredGlyph), 50, false, 1);
}

// A form's fields are changed through qpdf's document; a file of few
// objects costs little to write whole.
TEST(GrayUpdate, AFormOrAFileOfFewObjectsIsWrittenWhole) {
  IsolatedEnv env;
  {
    SCOPED_TRACE("as many links and a form");
    expect_gray(env, linked_pdf(50, 2000, 2, Extra::kForm), 50, false);
  }
  {
    SCOPED_TRACE("a few links");
    expect_gray(env, linked_pdf(2, 5, 2), 2, false);
  }
}

// The note walks what a page reaches through the one walk guard: an object
// that names itself is noted once, and nesting past the guard's depth ends
// the note (the stage then writes the whole file), both at once.
TEST(GrayUpdateNote, AnObjectNamingItselfIsNotedOnceAndDeepNestingEndsTheNote) {
  std::string deep = "1";
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  struct Row {
    const char* name;
    std::string resources;
    bool noted;
  } rows[] = {
      {"names itself", "<< /ColorSpace << /CS0 [/Indexed 5 0 R 1 <00ff>] >> >>", true},
      {"nested 200 deep", "<< /Deep " + deep + " >>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle loop = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Self null >>"));
    loop.replaceKey("/Self", loop);
    std::string resources = row.resources;
    if (auto at = resources.find("5 0 R"); at != std::string::npos)
      resources.replace(at, 5, loop.getObjGen().unparse(' ') + " R");
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        &pdf, "<< /Type /Page /MediaBox [0 0 10 10] /Resources " + resources + " >>"));
    ObjectsBefore before;
    EXPECT_EQ(before.note(pdf, {page}, {}), row.noted);
  }
}

}  // namespace
}  // namespace engine
