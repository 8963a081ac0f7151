// Pages go onto sheets after their annotations are flattened, a rewrite of
// the whole file; a document whose only annotations are links without an
// appearance skips it, and anything the walk cannot read keeps it.
#include "engine/annotation_survey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Numbered object bodies and a trailer naming object 1 as the catalog.
std::string file_of(const std::map<int, std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  for (const auto& [n, body] : objects) out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  return out + "trailer\n<< /Root 1 0 R /Size 20 >>\n%%EOF\n";
}

// A catalog, a page tree of two pages (the second one level down) and the
// given /Annots entries of those pages, plus extra objects.
std::string two_pages(const std::string& first_annots, const std::string& second_annots,
                      std::map<int, std::string> extra = {}) {
  extra[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  extra[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  extra[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + first_annots + " >>";
  extra[4] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>";
  extra[5] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] " + second_annots + " >>";
  return file_of(extra);
}

const std::string kLink = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>";

TEST(AnnotationSurvey, OnlyLinksWithoutAnAppearanceSkipTheFlattening) {
  const struct {
    const char* name;
    std::string file;
    bool flatten;
  } rows[] = {
      {"no annotations", two_pages("", ""), false},
      {"links only, direct and by reference",
       two_pages("/Annots [" + kLink + "]", "/Annots 10 0 R", {{10, "[11 0 R]"}, {11, kLink}}),
       false},
      {"a missing annotation reads as null", two_pages("/Annots [12 0 R]", ""), false},
      {"a link with an appearance",
       two_pages("", "/Annots [11 0 R]",
                 {{11, "<< /Subtype /Link /Rect [0 0 1 1] /AP << /N 12 0 R >> >>"}}),
       true},
      {"a comment on the second page",
       two_pages("/Annots [" + kLink + "]", "/Annots [<< /Subtype /Text /Rect [0 0 1 1] >>]"),
       true},
      {"a form field", two_pages("", "/Annots [<< /Subtype /Widget /FT /Tx >>]"), true},
      {"a page tree that loops",
       file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}),
       true},
      {"a kid that is no dictionary",
       file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                {3, "(broken)"}}),
       true},
      {"no catalog", "%PDF-1.7\n1 0 obj\n<< >>\nendobj\n%%EOF\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine::has_annotations_to_flatten(row.file), row.flatten);
  }
  // The budget counts tree nodes and annotations.
  EXPECT_TRUE(engine::has_annotations_to_flatten(two_pages("/Annots [" + kLink + "]", ""), 3));
}

// qpdf puts the pages and their links into object streams.
TEST(AnnotationSurvey, LinksInsideObjectStreamsAreRead) {
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.pdf", packed = dir.path() / "packed.pdf";
  testsupport::write_file(plain, two_pages("/Annots [11 0 R]", "", {{11, kLink}}));
  const int rc = testsupport::run_command(
      {"qpdf", plain.string(), "--object-streams=generate", packed.string()});
  ASSERT_TRUE(rc == 0 || rc == 3) << rc;  // 3: the missing table was rebuilt
  const std::string bytes = testsupport::read_file(packed);
  ASSERT_NE(bytes.find("/ObjStm"), std::string::npos);
  EXPECT_FALSE(engine::has_annotations_to_flatten(bytes));
}

}  // namespace
