// The real window, in this process, under a virtual X server: a loaded
// document's page and an output preview reach the screenshot, read back with
// tesseract. Documents come in through a stand-in for the converter that
// opens PDFs with the engine, so nothing else of the intake is needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/repaint.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "gui/main_window.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "support/x_window_fixture.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Opens each added PDF with the engine: DocumentLoaded, then ConversionDone.
void load_pdfs_directly(ConversionRequest request, JobLink link) {
  for (const auto& f : request.files) {
    auto doc = engine::open_pdf_file(f);
    if (doc) link.sender.send(DocumentLoaded{f, f.stem().string(), engine::page_count(*doc)});
  }
  link.sender.send(ConversionDone{});
  link.repaint.request();
}

// The window runs in this process: the display's environment is ours.
class PageViewWindow : public testsupport::WindowTest {
 protected:
  PageViewWindow() : WindowTest({"tesseract"}) {}
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    for (const auto& [name, value] : window_env()) vars.set(name.c_str(), value);
  }
  // Each page carries one large word.
  fs::path document(const std::vector<std::string>& words) {
    util::TestPdfDocument doc;
    for (const auto& w : words) {
      util::TestPdfPage page;
      page.width = 595;
      page.height = 842;
      page.texts.push_back({60, 500, 110, w});
      doc.pages.push_back(page);
    }
    fs::path p = env.root() / "words.pdf";
    testsupport::write_file(p, util::write_test_pdf(doc));
    return p;
  }
  // A screenshot run with the file added at start; the text tesseract reads.
  std::string shot_text(const fs::path& file,
                        std::vector<std::pair<std::string, std::string>> sets = {}) {
    fs::path out = env.root() / "shot.png";
    config::StartRequest request;
    request.files = {file};
    request.shot = out.string();
    request.sets = std::move(sets);
    Services services = default_services();
    services.start_conversion_job = load_pdfs_directly;
    WindowOptions options;
    options.title = "Quorvel PDF";
    EXPECT_EQ(app::run_window(options, std::move(request), std::move(services)), 0);
    EXPECT_TRUE(fs::exists(out));
    // Below the tools, the strip and the navigation row: the large page only.
    auto pic = platform::decode_image(testsupport::read_file(out));
    EXPECT_TRUE(pic);
    if (!pic) return {};
    const uint32_t top = std::min<uint32_t>(210, pic->height);
    platform::RgbaImage page{pic->width, pic->height - top, {}};
    page.pixels.assign(pic->pixels.begin() + ptrdiff_t(size_t(top) * pic->width * 4),
                       pic->pixels.end());
    fs::path cropped = env.root() / "page.png";
    testsupport::write_file(cropped, *platform::encode_png(page, false));
    std::string text;
    testsupport::run_command({"tesseract", cropped.string(), "stdout", "-l", "eng"}, &text);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
  }
  testsupport::ScopedEnv vars;
};

TEST_F(PageViewWindow, LoadedDocumentShowsItsPage) {
  std::string text = shot_text(document({"QUORVEL", "BRAVO"}));
  EXPECT_NE(text.find("QUORVEL"), std::string::npos) << text;
  EXPECT_EQ(text.find("BRAVO"), std::string::npos) << text;  // the first page, not the second
}

TEST_F(PageViewWindow, TwoPagesPerSheetShowsThePreview) {
  std::string text = shot_text(document({"ALPHA", "BRAVO", "DELTA"}), {{"nup", "2"}});
  // The preview's first sheet holds the first two pages side by side.
  EXPECT_NE(text.find("ALPHA"), std::string::npos) << text;
  EXPECT_NE(text.find("BRAVO"), std::string::npos) << text;
  EXPECT_EQ(text.find("DELTA"), std::string::npos) << text;
}

}  // namespace
}  // namespace app
