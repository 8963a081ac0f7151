/*
 * Tests export_page_images and export_pixel_size. Page sizes in points become pixel sizes at a
 * given resolution, and each page is written as one picture named after a base name. A single page
 * gets the bare name, several pages get a three-digit counter, and a name already taken moves on
 * to a numbered one. A failed export reports the target folder and leaves no partial or temporary
 * file. IsolatedEnv gives each test its own root folder.
 */
#include "engine/page_images.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/image_codec.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

// Keeps only the file names, so the expectations do not depend on the temporary root.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(PageImages, PixelSizesFollowTheResolutionAndTheCap) {
  struct Row {
    const char* name;
    PageSize page;
    uint32_t dpi;
    int32_t w, h;
  };
  // Pixels are points times dpi over 72, cut down to whole pixels: 595 × 150 / 72 = 1239.58 gives
  // 1239. A side past 12000 is capped and the other side is scaled with it: 3000 × 600 / 72 =
  // 25000, so the height becomes 12000 and the width 2000 × 12000 / 3000 = 8000. A side under one
  // pixel still gets one.
  const Row rows[] = {
      {"A4 at 150 dpi", {595, 842}, 150, 1239, 1754},
      {"A4 at 100 dpi", {595, 842}, 100, 826, 1169},
      {"large page capped at 12000", {2000, 3000}, 600, 8000, 12000},
      {"a sliver is one pixel wide", {0.1f, 100}, 72, 1, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PixelSize p = export_pixel_size(row.page, row.dpi);
    EXPECT_EQ(p.width, row.w);
    EXPECT_EQ(p.height, row.h);
  }
}

TEST(PageImages, PngPagesAreRgbPicturesOfThePage) {
  IsolatedEnv env;
  util::TestPdfDocument doc = util::numbered_test_pages(1, 595, 842);
  // A black square 1 inch in from the lower-left corner.
  doc.pages[0].rects.push_back({72, 72, 72, 72, 0, 0, 0});
  const fs::path pdf = testsupport::write_pdf(env.root() / "one.pdf", doc);
  const fs::path out = env.root() / "out";
  fs::create_directories(out);

  auto r = export_page_images(pdf, out, "scan", 0, 150);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(names(*r), std::vector<std::string>{"scan.png"});
  const std::string png = testsupport::read_file((*r)[0]);
  // Bytes 24 and 25 are the bit depth and colour type in the PNG header chunk, so the file must
  // reach past them.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(static_cast<int>(png[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<int>(png[25]), 2);  // colour type RGB
  auto image = platform::decode_image(png);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1239u);
  EXPECT_EQ(image->height, 1754u);
  // Decoded pixels take four bytes each; this reads the first channel, which is enough to tell
  // black from white.
  auto at = [&](uint32_t x, uint32_t y) { return image->pixels[(y * image->width + x) * 4]; };
  // 1.5 inch from the left and bottom: inside the square.
  EXPECT_LT(at(225, 1754 - 225), 60);
  // At 150 dpi the square covers pixels 150 to 300 from the bottom-left, so 225 falls inside it,
  // and rows count from the top, hence 1754 - 225. The mid-page point is far from the square and
  // stays white.
  EXPECT_GT(at(600, 900), 200);

  // The name is taken now: the next export moves on.
  r = export_page_images(pdf, out, "scan", 0, 150);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(names(*r), std::vector<std::string>{"scan (2).png"});
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST(PageImages, SeveralPagesAreNumberedJpegs) {
  IsolatedEnv env;
  const fs::path pdf =
      testsupport::write_pdf(env.root() / "three.pdf", util::numbered_test_pages(3, 200, 100));
  // With 7 instead of 0 as the fourth argument the pages come out as JPEG. At 72 dpi a 200 by 100
  // point page is 200 by 100 pixels.
  auto r = export_page_images(pdf, env.root(), "scan", 7, 72);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(names(*r), (std::vector<std::string>{"scan_001.jpg", "scan_002.jpg", "scan_003.jpg"}));
  auto image = platform::decode_image(testsupport::read_file((*r)[2]));
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(platform::detect_image_format(testsupport::read_file((*r)[2])),
            platform::ImageFormat::kJpeg);
  EXPECT_EQ(image->width, 200u);
  EXPECT_EQ(image->height, 100u);
}

TEST(PageImages, FailuresAreReportedAndLeaveNoPartialFile) {
  IsolatedEnv env;
  const fs::path pdf = testsupport::write_pdf(env.root() / "one.pdf", util::numbered_test_pages(1));
  // The target "folder" is a file.
  const fs::path not_a_folder = env.root() / "plain";
  testsupport::write_file(not_a_folder, "x");
  auto r = export_page_images(pdf, not_a_folder, "scan", 0, 50);
  ASSERT_FALSE(r.ok());
  // rfind at position 0 checks that the message starts with the program's save-failure prefix.
  EXPECT_EQ(r.error().text.rfind("無法存檔：", 0), 0u) << r.error().text;
  // The file that stands where the folder should be keeps its content.
  EXPECT_EQ(testsupport::read_file(not_a_folder), "x");

  auto missing = export_page_images(env.root() / "none.pdf", env.root(), "scan", 0, 50);
  EXPECT_FALSE(missing.ok());
}

// An export into a folder that fills: the folder is named in the program's
// words, no cut picture (nor a temporary one) stays, and the pages written
// whole before the failure are kept.
TEST(PageImages, FullFolderIsNamedAndHoldsNoCutPicture) {
  IsolatedEnv env;
  const fs::path pdf = testsupport::write_pdf(env.root() / "two.pdf", util::numbered_test_pages(2));
  const fs::path sizes = env.root() / "sizes";
  fs::create_directories(sizes);
  // A first export with the same settings onto ample space gives the sizes the rows below are
  // built from.
  auto whole = export_page_images(pdf, sizes, "scan", 7, 300);
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  ASSERT_EQ(whole->size(), 2u);
  const auto first = fs::file_size((*whole)[0]);
  // The second page must be larger than the 4 KiB left spare below, so it cannot fit after the
  // first.
  ASSERT_GT(fs::file_size((*whole)[1]), 16u << 10);
  struct Row {
    const char* name;
    int kib;
    std::vector<std::string> kept;
  };
  const Row rows[] = {
      {"no room for the first page", 4, {}},
      // Room for the first page and a block to spare: the second is cut.
      {"room for the first page only",
       static_cast<int>((first + 4095) / 4096 * 4 + 4),
       {"scan_001.jpg"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row mounts its own folder; the size in the name keeps the folders apart.
    const fs::path folder = env.root() / ("小資料夾" + std::to_string(row.kib));
    testsupport::SmallDisk disk(folder, row.kib);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    auto r = export_page_images(pdf, folder, "scan", 7, 300);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "磁碟空間不足，無法寫入：" + folder.string());
    EXPECT_EQ(r.error().kind, util::ErrorKind::kDiskFull);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      kept.push_back(entry.path().filename().string());
    EXPECT_EQ(kept, row.kept);
    // Each kept page must match the one from the roomy export byte for byte, which shows it was
    // not cut.
    for (const auto& name : kept)
      EXPECT_EQ(testsupport::read_file(folder / name), testsupport::read_file((*whole)[0]));
  }
}

}  // namespace
}  // namespace engine
