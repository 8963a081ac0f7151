// The page renderer thread with a fake engine (opens, closes, failures,
// stopping) and once with the real engine (a turned page's pixels).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/channel.h"
#include "app/jobs.h"
#include "app/page_view/page_geometry.h"
#include "app/page_view/page_renderer.h"
#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "app/ui_event.h"
#include "platform/image_codec.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Records what the renderer does to the engine, in order.
struct FakeEngine {
  std::mutex mutex;
  std::vector<std::string> log;
  std::set<std::string> unopenable;
  bool fail_render = false;
  bool throw_render = false;

  void note(std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }
  RenderEngine engine() {
    RenderEngine e;
    e.open = [this](const fs::path& p) -> RenderEngine::Doc {
      note("open " + p.string());
      if (unopenable.count(p.string())) return nullptr;
      return std::make_shared<std::string>(p.string());
    };
    e.page_size = [](const RenderEngine::Doc&, uint64_t) {
      return std::pair<float, float>{595, 842};
    };
    e.render = [this](const RenderEngine::Doc&, uint64_t,
                      PixelFit f) -> std::optional<std::vector<uint8_t>> {
      if (throw_render) throw std::runtime_error("boom");
      if (fail_render) return std::nullopt;
      return std::vector<uint8_t>(size_t(f.width) * f.height * 4, 200);
    };
    e.close = [this](RenderEngine::Doc& d) {
      note("close " + *std::static_pointer_cast<std::string>(d));
      d.reset();
    };
    return e;
  }
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = RenderChannel::make();
    requests = std::move(tx);
    auto [etx, erx] = EventChannel::make();
    events = std::move(erx);
    thread = std::thread(render_pages_thread, std::move(rx), std::move(etx), RepaintHandle(),
                         fake.engine());
  }
  void TearDown() override {
    requests.send(RenderStop{});
    if (thread.joinable()) thread.join();
  }
  // Sends one request and waits for its reply.
  PageImage ask(const std::string& path, uint64_t page = 0, int32_t rotation = 0,
                uint32_t size = 160) {
    requests.send(PageImageRequest{path, page, rotation, size});
    for (;;) {
      auto e = events.try_recv();
      if (e) return std::get<PageImage>(*e);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  FakeEngine fake;
  RenderChannel::Sender requests;
  EventReceiver events;
  std::thread thread;
};

TEST_F(RendererTest, KeepsOneDocumentOpenAndOpensTheNextBeforeClosing) {
  PageImage a = ask("/a.pdf");
  ASSERT_TRUE(a.image);
  EXPECT_EQ(a.image->width, 113u);
  EXPECT_EQ(a.image->height, 160u);
  EXPECT_EQ(a.image->pixels[3], 255);
  EXPECT_EQ(a.request.source_path, "/a.pdf");
  ask("/a.pdf", 1);
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"open /a.pdf"}));
  ask("/b.pdf");
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"open /b.pdf", "close /a.pdf"}));
  // Turned a quarter: the width and height change places.
  PageImage turned = ask("/b.pdf", 0, 90);
  EXPECT_EQ(turned.image->width, 160u);
  EXPECT_EQ(turned.image->height, 113u);
}

TEST_F(RendererTest, OpenFailureKeepsNothingAndRenderFailureKeepsTheDocument) {
  fake.unopenable.insert("/bad.pdf");
  ask("/a.pdf");
  EXPECT_FALSE(ask("/bad.pdf").image);
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"open /a.pdf", "open /bad.pdf", "close /a.pdf"}));
  ask("/a.pdf");  // nothing was kept: opened again
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"open /a.pdf"}));
  fake.fail_render = true;
  EXPECT_FALSE(ask("/a.pdf", 3).image);
  fake.fail_render = false;
  fake.throw_render = true;
  EXPECT_FALSE(ask("/a.pdf", 4).image);  // an exception still gets its reply
  fake.throw_render = false;
  EXPECT_TRUE(ask("/a.pdf", 5).image);
  EXPECT_TRUE(fake.take().empty());  // the document stayed open throughout
}

TEST_F(RendererTest, StopClosesTheDocumentAndEndsTheThread) {
  ask("/a.pdf");
  requests.send(RenderStop{});
  thread.join();
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"open /a.pdf", "close /a.pdf"}));
}

TEST(RendererOwner, EndsWithoutWaitingForADrawingThatNeverEnds) {
  // A drawing held until the test lets it go: PDFium stuck in a page.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  RenderEngine e;
  e.open = [](const fs::path&) -> RenderEngine::Doc { return std::make_shared<int>(0); };
  e.page_size = [](const RenderEngine::Doc&, uint64_t) { return std::pair<float, float>{10, 10}; };
  e.render = [gate](const RenderEngine::Doc&, uint64_t,
                    PixelFit) -> std::optional<std::vector<uint8_t>> {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
    return std::nullopt;
  };
  e.close = [](RenderEngine::Doc& d) { d.reset(); };
  auto [tx, rx] = RenderChannel::make();
  auto [etx, erx] = EventChannel::make();
  auto owner = std::make_unique<PageRendererThread>(
      std::move(rx), tx, std::move(etx), RepaintHandle(), e, std::chrono::milliseconds(100));
  tx.send(PageImageRequest{"/a.pdf", 0, 0, 100});
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  const size_t abandoned = abandoned_threads();
  owner.reset();  // returns although the drawing goes on
  EXPECT_EQ(abandoned_threads(), abandoned + 1);

  // Let the drawing end; the thread still answers and then stops.
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  EXPECT_TRUE(erx.recv().has_value());
  tx = RenderChannel::Sender();
  EXPECT_FALSE(erx.recv().has_value()) << "the thread ends and drops its sender";
}

// Without a stop request: the last sender gone ends the thread, which
// closes the document it kept and drops its event sender.
TEST(Renderer, EndsWhenEverySenderIsGone) {
  // Shared with the thread, which may outlive a failed wait.
  auto fake = std::make_shared<FakeEngine>();
  auto [tx, rx] = RenderChannel::make();
  auto [etx, erx] = EventChannel::make();
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  std::thread t(
      [fake, rx = std::move(rx), etx = std::move(etx), ended = std::move(ended)]() mutable {
        render_pages_thread(std::move(rx), std::move(etx), RepaintHandle(), fake->engine());
        ended.set_value();
      });
  tx.send(PageImageRequest{"/a.pdf", 0, 0, 160});
  tx = RenderChannel::Sender();  // the last sender dropped
  const bool done = end.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!done) {
    t.detach();
    FAIL() << "the renderer still runs 10 s after its last sender went";
  }
  t.join();
  // The request sent before still got its reply, then the events end.
  auto first = erx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::get<PageImage>(*first).image);
  EXPECT_FALSE(erx.recv());
  EXPECT_EQ(fake->take(), (std::vector<std::string>{"open /a.pdf", "close /a.pdf"}));
}

TEST(RendererWithEngine, PortraitPageTurnedRightComesBackLandscapeTopOnTheRight) {
  testsupport::IsolatedEnv env;
  util::TestPdfDocument doc;
  util::TestPdfPage page;
  page.width = 400;
  page.height = 800;
  page.rects.push_back({0, 700, 400, 100, 1, 0, 0});  // a red band along the top edge
  doc.pages.push_back(page);
  fs::path file = env.root() / "portrait.pdf";
  std::ofstream(file, std::ios::binary) << util::write_test_pdf(doc);

  auto [tx, rx] = RenderChannel::make();
  auto [etx, erx] = EventChannel::make();
  std::thread t(render_pages_thread, std::move(rx), std::move(etx), RepaintHandle(),
                pdf_render_engine());
  tx.send(PageImageRequest{file, 0, 90, 160});
  tx.send(RenderStop{});
  t.join();
  auto e = erx.try_recv();
  ASSERT_TRUE(e);
  const auto& img = std::get<PageImage>(*e).image;
  ASSERT_TRUE(img) << "the engine could not draw the page";
  EXPECT_EQ(img->width, 160u);
  EXPECT_EQ(img->height, 80u);
  auto red = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &img->pixels[(size_t(y) * img->width + x) * 4];
    return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] == 255;
  };
  EXPECT_TRUE(red(img->width - 3, img->height / 2));  // the top edge is now on the right
  EXPECT_FALSE(red(2, img->height / 2));
  EXPECT_FALSE(red(img->width / 2, 2));
}

}  // namespace
}  // namespace app
