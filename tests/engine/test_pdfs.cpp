/*
 * Registers a process-wide gtest environment that runs pdfium::extract_embedded_components inside
 * a testsupport::IsolatedEnv kept until all tests finish, and provides helpers that build labelled
 * test PDFs and solid-colour PNGs.
 */
#include "test_pdfs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pdfium/components.h"
#include "platform/image_codec.h"
#include "support/test_env.h"
#include "util/result.h"

namespace enginetest {
namespace {

// The components set-up keeps its folder for the life of the process, so it
// runs here, in a data folder that outlives every test.
class ComponentsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    env_ = std::make_unique<testsupport::IsolatedEnv>();
    const auto& folder = pdfium::extract_embedded_components();
    ASSERT_TRUE(folder.ok()) << folder.error().text;
  }
  void TearDown() override { env_.reset(); }

 private:
  std::unique_ptr<testsupport::IsolatedEnv> env_;
};

// gtest takes ownership of the environment and runs its SetUp before the first test.
[[maybe_unused]] testing::Environment* const components_environment =
    testing::AddGlobalTestEnvironment(new ComponentsEnvironment);

}  // namespace

util::TestPdfDocument labelled_pages(const std::string& prefix, int count) {
  util::TestPdfDocument doc;
  for (int i = 1; i <= count; ++i) {
    util::TestPdfPage page;
    page.width = 595;
    page.height = 842;
    page.texts.push_back({40, 780, 24, prefix + std::to_string(i)});
    doc.pages.push_back(page);
  }
  return doc;
}

void write_labelled_pdf(const fs::path& path, const std::string& prefix, int count) {
  write_pdf(path, labelled_pages(prefix, count));
}

void write_test_png(const fs::path& path, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  platform::RgbaImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  // Each pixel adds four bytes with alpha fixed at 255, so a 2×3 image holds 24 bytes.
  for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  auto png = platform::encode_png(image);
  // A failed ASSERT here returns only from this helper, so callers keep running and must check for
  // failures themselves.
  ASSERT_TRUE(png.ok());
  testsupport::write_file(path, png.value());
}

}  // namespace enginetest
