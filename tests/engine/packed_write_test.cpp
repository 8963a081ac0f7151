// PDFium's saved file written again with object streams by qpdf's library;
// the file as PDFium saved it where qpdf cannot read it as it is.
#include "engine/qpdf/packed_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

// Pages written as PDFium writes them, each object on its own.
std::string pages(int count) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int p = 0; p < count; ++p) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Rotate 0 >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return util::pdf_file_from_objects(objects);
}

TEST(PackedWrite, SavedFilesComeOutWithObjectStreamsOrAsSaved) {
  testsupport::TempDir dir;
  const struct {
    const char* name;
    std::string saved;
    uint32_t pages;
    bool as_saved;  // the answer: written as saved, for a qpdf process to try
  } rows[] = {
      {"forty pages", pages(40), 40, false},
      {"another page count than PDFium's", pages(40), 41, true},
      // Object streams would make two pages larger.
      {"two pages", pages(2), 2, false},
      {"not a PDF", "%PDF-1.7\nnothing", 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path saved = dir.path() / "saved.pdf", out = dir.path() / "out.pdf";
    testsupport::write_file(saved, row.saved);
    auto packed = engine::pack_saved_file(saved, row.pages, out);
    ASSERT_TRUE(packed.ok()) << packed.error().text;
    EXPECT_EQ(packed.value(), row.as_saved);
    EXPECT_FALSE(fs::exists(saved));
    const std::string written = testsupport::read_file(out);
    if (row.as_saved || written.size() == row.saved.size()) {
      EXPECT_EQ(written, row.saved);
      continue;
    }
    EXPECT_LT(written.size(), row.saved.size());
    EXPECT_NE(written.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);
    std::string shown;
    testsupport::run_command({"qpdf", "--show-npages", out.string()}, &shown);
    EXPECT_EQ(shown, std::to_string(row.pages) + "\n");
  }
}

}  // namespace
