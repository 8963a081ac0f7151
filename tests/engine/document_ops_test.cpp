#include "engine/document_ops.h"

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

TEST(DocumentOps, OpensSavesAndReadsATestFile) {
  IsolatedEnv env;
  util::TestPdfDocument spec = util::numbered_test_pages(3);
  spec.pages[1].rotate = 90;
  spec.title = "Hello";
  const fs::path file = env.root() / "in.pdf";
  testsupport::write_file(file, util::write_test_pdf(spec));

  auto doc = open_pdf_file(file);
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_EQ(page_count(*doc), 3u);
  PageSize turned = page_size(*doc, 1);
  EXPECT_FLOAT_EQ(turned.width, 792);
  EXPECT_FLOAT_EQ(turned.height, 612);
  EXPECT_EQ(doc_title(*doc), "Hello");
  EXPECT_NE(page_text(*doc, 2).find("Page 3"), std::string::npos);
  auto bitmap = render_page_bitmap(*doc, 0, 61, 79);
  ASSERT_TRUE(bitmap) << bitmap.error().text;
  EXPECT_EQ(bitmap->pixels.size(), 61u * 79u * 4u);
  const fs::path out = env.root() / "out.pdf";
  ASSERT_TRUE(save_pdf_file(*doc, out));
  auto again = open_pdf_file(out);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(page_count(*again), 3u);
}

}  // namespace
}  // namespace engine
