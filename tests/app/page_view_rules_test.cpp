// The page view's rules on AppState: the page-image cache and its bounds,
// discarding the preview, the preview job, the preview trigger with a fake
// clock, and the page-list edits of the tools and the strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/channel.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/page_view/page_image_cache.h"
#include "app/page_view/page_renderer.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/page_view/preview_job.h"
#include "app/page_view/preview_trigger.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "platform/image_codec.h"
#include "support/awkward_pdfs.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "util/data_folder.h"
#include "util/job_name_file.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using testsupport::pages;

// Each test gets an AppState wired to in-memory channels. Page-image requests pile up in
// `renderer`, textures are counted as they are made and freed, and preview builds are only
// collected in `builds`. Tests can then check what the page view asked for and what it still
// holds.
class PageViewTest : public ::testing::Test {
 protected:
  PageViewTest() {
    auto [tx, rx] = RenderChannel::make();
    s.page_view.render_sender = std::move(tx);
    renderer = std::move(rx);
    auto [etx, erx] = EventChannel::make();
    s.event_sender = std::move(etx);
    s.event_receiver = std::move(erx);
    s.config = config::default_app_config();
    // The deleter lowers live_textures again, so the count shows how many textures the cache still
    // keeps alive after a clear or a discard.
    services.create_texture = [this](const platform::RgbaImage& pic) {
      ++live_textures;
      return TextureRef(new Texture{1, int(pic.width), int(pic.height)}, [this](Texture* t) {
        --live_textures;
        delete t;
      });
    };
    // Builds are only appended here and no build thread starts, so the trigger tests can count
    // builds and read their requests.
    services.start_preview_build = [this](PreviewBuild b, JobLink) { builds.push_back(b); };
  }
  // Requests the renderer has received since the last call.
  size_t sent() {
    // Draining empties the channel, so each call counts only the requests sent since the previous
    // call.
    size_t n = 0;
    while (renderer.try_recv()) ++n;
    return n;
  }
  // The renderer's reply, applied as the frame would.
  void reply(const PageImageRequest& r, uint32_t w = 113, uint32_t h = 160) {
    // The reply is a w × h RGBA image filled with 255, so it takes w × h × 4 bytes. With the
    // defaults, 113 × 160 × 4 = 72,320 bytes, the figure later checked in cached_bytes.
    platform::RgbaImage pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
    apply_event(s, services, PageImage{r, std::move(pic)});
  }
  // The default name ends up as the preview request's doc_label, which
  // TypingStartsOneBuildAfterStillness expects.
  void add_document(const fs::path& p, uint64_t n, std::string name = "報價單") {
    s.docs.documents.push_back(DocumentEntry{std::move(name), pages(p, n), false});
  }
  void apply(PageViewIntent i) { apply_now(s, services, std::move(i)); }

  testsupport::IsolatedEnv env;
  AppState s;
  Services services;
  RenderChannel::Receiver renderer;
  int live_textures = 0;
  std::vector<PreviewBuild> builds;
};

// ---- the page-image cache ----

// A received job's pages are drawn from its file in the inbox, the preview
// from a file in `work`: the renderer is told the document's name, and a
// form left out is said in the log by that name.
TEST_F(PageViewTest, PageImagesNameTheirDocumentInTheLog) {
  // A received job in the inbox whose title is stored beside it by write_job_name. The loaded
  // document takes the title that received_job_title reads back.
  const fs::path job = util::data_subfolder("inbox").path / "1797295142598424459_3715_10.pdf";
  testsupport::write_file(job, testsupport::doubling_form(25));
  ASSERT_TRUE(util::write_job_name(job, "季報"));
  services.name_by_rule = default_services().name_by_rule;
  apply_event(s, services, DocumentLoaded{job, util::received_job_title(job, ""), 1});
  ASSERT_EQ(s.docs.documents.size(), 1u);
  // The window name now differs from the stored title, so the log and the render request must use
  // this name and not the title on disk.
  s.docs.documents.front().output_name = "季報 第3季";  // renamed in the window
  const fs::path preview = util::data_subfolder("work").path / "1797295142598424460_1.pdf";
  // With this path as the current preview file, requests for its pages count as the preview's and
  // carry the name of the loaded document.
  s.page_view.preview_file = PreviewFile{preview, 1};
  // Requests one page at 160 and returns what reached the renderer, or an empty request if nothing
  // was sent, which then shows up as an empty document name.
  auto asked = [&](const fs::path& path) {
    apply(RequestPageImage{PageImageRequest{path, 0, 0, 160}});
    auto sent = renderer.try_recv();
    return sent ? std::get<PageImageRequest>(*sent) : PageImageRequest{};
  };
  EXPECT_EQ(asked(preview).document_name, "季報 第3季");
  // Kept for the real render below, where the log must name the document by its window name.
  const PageImageRequest page = asked(job);
  EXPECT_EQ(page.document_name, "季報 第3季");

  // A real render thread with the PDF engine. The page goes first, then RenderStop ends its loop,
  // so join returns once the page has been drawn.
  auto [tx, rx] = RenderChannel::make();
  auto [etx, erx] = EventChannel::make();
  std::thread t(render_pages_thread, std::move(rx), std::move(etx), RepaintHandle(),
                pdf_render_engine());
  tx.send(page);
  tx.send(RenderStop{});
  t.join();
  // The render thread posts its PageImage on the event channel, read here after the join.
  auto drawn = erx.try_recv();
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(std::get<PageImage>(*drawn).image) << "the page itself is drawn";
  // The line names the document by its window name with the job's path in brackets. The form
  // fields of the doubling form are not drawn, even though the page is.
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  EXPECT_NE(log.find("次，季報 第3季（" + job.string() + "） 不畫表單欄位"), std::string::npos)
      << log;
}

// A request is pending from its first send until its reply. A ready or failed one is answered from
// the cache without a new send, and a reply for a request that was never made is dropped.
TEST_F(PageViewTest, OneSendPerKeyHitsAndFailures) {
  PageImageRequest a{"/in/a.pdf", 0, 0, 160};
  EXPECT_EQ(request_page_image(s.page_view, a).status, ImageStatus::kPending);
  EXPECT_EQ(request_page_image(s.page_view, a).status, ImageStatus::kPending);
  EXPECT_EQ(sent(), 1u);  // asked twice before the reply: sent once
  // "/in//a.pdf" is the same file, component by component.
  EXPECT_EQ(find_page_image(s.page_view, PageImageRequest{"/in//a.pdf", 0, 0, 160}).status,
            ImageStatus::kPending);
  // The reply moves the request from pending into the cache, with a texture of the reply's 113 ×
  // 160 size.
  reply(a);
  PageImageLookup hit = request_page_image(s.page_view, a);
  EXPECT_EQ(hit.status, ImageStatus::kReady);
  ASSERT_TRUE(hit.texture);
  EXPECT_EQ(hit.texture->width, 113);

  PageImageRequest broken{"/in/a.pdf", 9, 0, 160};
  request_page_image(s.page_view, broken);
  // A reply with no image marks the request as failed.
  apply_event(s, services, PageImage{broken, std::nullopt});
  EXPECT_EQ(request_page_image(s.page_view, broken).status, ImageStatus::kFailed);
  EXPECT_EQ(sent(), 1u);  // the failed page is not asked for again

  // A reply nobody waits for is dropped.
  apply_event(s, services,
              PageImage{PageImageRequest{"/in/other.pdf", 0, 0, 160},
                        platform::RgbaImage{1, 1, {0, 0, 0, 255}}});
  // The cache holds two entries, the ready page and the failed one, but only one texture. The
  // failure keeps no texture and the unwanted reply made none.
  EXPECT_EQ(s.page_view.page_image_cache.size(), 2u);
  EXPECT_EQ(live_textures, 1);
}

TEST_F(PageViewTest, CountBoundEmptiesTheCacheAndReleasesEveryTexture) {
  // The loop adds kMaxCachedImages + 1 pages, 401 here, so the count is past its bound, yet
  // nothing is dropped while the replies come in.
  for (uint64_t i = 0; i <= kMaxCachedImages; ++i) {
    PageImageRequest r{"/in/a.pdf", i, 0, 160};
    request_page_image(s.page_view, r);
    reply(r, 2, 2);
  }
  EXPECT_EQ(s.page_view.page_image_cache.size(), 401u);
  EXPECT_EQ(live_textures, 401);
  // Drains the 401 sends so the count below sees only the new request.
  sent();
  PageImageRequest next{"/in/a.pdf", 1000, 0, 160};
  // This request finds the cache over its bound. The whole cache is emptied rather than trimmed:
  // every texture is freed, cached_bytes goes back to 0, and only this request stays pending.
  request_page_image(s.page_view, next);
  EXPECT_TRUE(s.page_view.page_image_cache.empty());
  EXPECT_EQ(live_textures, 0);
  EXPECT_EQ(s.page_view.pending_page_images.size(), 1u);
  EXPECT_TRUE(s.page_view.pending_page_images.count(next));
  EXPECT_EQ(s.page_view.cached_bytes, 0u);
  EXPECT_EQ(sent(), 1u);
  // A page on screen before the clear is asked for again and comes back.
  PageImageRequest again{"/in/a.pdf", 0, 0, 160};
  EXPECT_EQ(request_page_image(s.page_view, again).status, ImageStatus::kPending);
  reply(again);
  EXPECT_EQ(request_page_image(s.page_view, again).status, ImageStatus::kReady);
}

TEST_F(PageViewTest, ByteBoundEmptiesTheCacheLongBeforeTheCount) {
  // Large views of 2400 × 2400: 23 MB each.
  uint64_t i = 0;
  // Each 2400 × 2400 reply adds 23,040,000 bytes. The loop stops at the first reply that takes
  // cached_bytes past kMaxCachedImageBytes, and i is then the number of replies added.
  for (; s.page_view.cached_bytes <= kMaxCachedImageBytes; ++i) {
    PageImageRequest r{"/in/a.pdf", i, 0, 2400};
    request_page_image(s.page_view, r);
    reply(r, 2400, 2400);
  }
  // The byte bound is crossed within 19 large images, while the count bound of 400 is nowhere
  // near.
  EXPECT_LT(i, 20u);
  // No clearing happened while filling, so exactly i images are counted. The clear waits for the
  // next request, as with the count bound.
  EXPECT_EQ(s.page_view.cached_bytes, uint64_t(i) * 2400 * 2400 * 4);
  request_page_image(s.page_view, PageImageRequest{"/in/a.pdf", 500, 0, 2400});
  EXPECT_TRUE(s.page_view.page_image_cache.empty());
  EXPECT_EQ(live_textures, 0);
  EXPECT_EQ(s.page_view.pending_page_images.size(), 1u);
}

TEST_F(PageViewTest, DiscardPreviewDropsOnlyItsOwnImagesAndFile) {
  fs::path preview = env.root() / "preview.pdf";
  // The file only has to exist, so that its deletion can be seen.
  std::ofstream(preview) << "%PDF";
  PageImageRequest own{preview, 0, 0, 900}, waiting{preview, 1, 0, 900},
      source{"/in/a.pdf", 0, 0, 900};
  for (const auto& r : {own, waiting, source}) request_page_image(s.page_view, r);
  // own is answered and waiting is left pending, so the preview has both a ready and a pending
  // entry when it is discarded.
  reply(own);
  reply(source);
  s.page_view.preview_file = PreviewFile{preview, 2};
  s.page_view.preview_error = "舊的錯誤";
  discard_preview(s);
  EXPECT_FALSE(fs::exists(preview));
  EXPECT_FALSE(s.page_view.preview_file);
  EXPECT_FALSE(s.page_view.preview_error);
  EXPECT_EQ(s.page_view.page_image_cache.size(), 1u);
  EXPECT_TRUE(s.page_view.page_image_cache.count(source));
  EXPECT_EQ(s.page_view.pending_page_images.size(), 1u);
  EXPECT_TRUE(s.page_view.pending_page_images.count(source));
  EXPECT_EQ(live_textures, 1);
  // One 113 × 160 reply remains: 72,320 bytes.
  EXPECT_EQ(s.page_view.cached_bytes, 113u * 160 * 4);
  // No preview: the error still goes.
  s.page_view.preview_error = "x";
  discard_preview(s);
  EXPECT_FALSE(s.page_view.preview_error);
}

// ---- the preview job ----

struct FakePipeline {
  fs::path dir;
  int runs = 0;
  std::optional<std::string> run_error, open_error;
  // run counts its calls and writes a tiny PDF at the target unless run_error is set. count_pages
  // reports 3 pages unless open_error is set.
  PreviewPipeline get() {
    PreviewPipeline p;
    // Every build gets the same dir / work.pdf, so a later build writes over an earlier one's
    // file.
    p.new_work_pdf = [this] { return dir / "work.pdf"; };
    p.run = [this](const PreviewRequest&,
                   const fs::path& t) -> std::variant<fs::path, std::string> {
      ++runs;
      if (run_error) return *run_error;
      std::ofstream(t) << "%PDF";
      return t;
    };
    p.count_pages = [this](const fs::path&) -> std::variant<uint64_t, std::string> {
      if (open_error) return *open_error;
      return uint64_t(3);
    };
    return p;
  }
};

TEST_F(PageViewTest, PreviewJobResultsAndStaleSkip) {
  FakePipeline fake;
  fake.dir = env.root();
  // The newest job number is shared with the build, which compares it with its own job_no before
  // running the pipeline.
  auto newest = std::make_shared<std::atomic<uint64_t>>(4);
  PreviewBuild build{4, PreviewRequest{pages("/in/a.pdf", 5), {}}, newest};
  // A run and a count that both succeed give a PreviewFile with the 3 counted pages, under the
  // build's job number 4.
  auto ok = build_preview(build, fake.get());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->job_no, 4u);
  ASSERT_TRUE(std::holds_alternative<PreviewFile>(ok->result));
  EXPECT_EQ(std::get<PreviewFile>(ok->result).page_count, 3u);

  // A failing run still yields a result, holding the error text. An empty optional comes only from
  // the stale case checked below.
  fake.run_error = "沒有任何頁面可以輸出";
  EXPECT_EQ(std::get<std::string>(build_preview(build, fake.get())->result),
            "沒有任何頁面可以輸出");
  fake.run_error.reset();
  fake.open_error = "不是完整的 PDF（錯誤 3）";
  EXPECT_EQ(std::get<std::string>(build_preview(build, fake.get())->result),
            "不是完整的 PDF（錯誤 3）");
  EXPECT_TRUE(fs::exists(env.root() / "work.pdf"));  // the job never deletes its own file

  newest->store(5);  // a newer request came before this build began
  EXPECT_EQ(fake.runs, 3);
  EXPECT_FALSE(build_preview(build, fake.get()));
  EXPECT_EQ(fake.runs, 3);  // the pipeline never ran
}

// The head of a long preview comes as a result of the same job, before the
// whole replaces it; a head that fails or is stale gives nothing and leaves
// no file.
TEST_F(PageViewTest, PreviewHeadFirstThenTheWhole) {
  FakePipeline fake;
  fake.dir = env.root();
  auto newest = std::make_shared<std::atomic<uint64_t>>(4);
  PreviewBuild build{4, PreviewRequest{pages("/in/a.pdf", 5), {}}, newest};
  PreviewPipeline p = fake.get();
  EXPECT_FALSE(build_preview_head(build, p));  // no head way: the whole only
  std::optional<std::variant<fs::path, std::string>> head_result;
  // run_head returns nothing while head_result is empty. Otherwise it returns the target t and
  // writes a file only when head_result holds a path.
  p.run_head = [&](const PreviewRequest&, const fs::path& t) {
    if (head_result && std::holds_alternative<fs::path>(*head_result)) std::ofstream(t) << "%PDF";
    return head_result ? std::optional(std::variant<fs::path, std::string>(t)) : std::nullopt;
  };
  EXPECT_FALSE(build_preview_head(build, p));  // a short preview has none
  // Only the alternative held matters here, because the lambda returns the target and not this
  // empty path.
  head_result = fs::path();
  auto head = build_preview_head(build, p);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->job_no, 4u);
  ASSERT_TRUE(std::holds_alternative<PreviewFile>(head->result));

  // Shown, then replaced by the whole, whose file takes its place.
  s.page_view.preview_job_no = 4;
  on_preview_ready(s, *head);
  ASSERT_TRUE(s.page_view.preview_file);
  // The whole is built in another folder so its file differs from the head's. The head's work.pdf
  // can then be seen to go when the whole replaces it.
  fake.dir = env.root() / "whole";
  fs::create_directories(fake.dir);
  auto whole = build_preview(build, fake.get());
  ASSERT_TRUE(whole);
  on_preview_ready(s, *whole);
  EXPECT_EQ(s.page_view.preview_file->path, env.root() / "whole" / "work.pdf");
  EXPECT_FALSE(fs::exists(env.root() / "work.pdf"));

  fake.dir = env.root();
  fake.open_error = "不是完整的 PDF（錯誤 3）";
  p = fake.get();
  // The head file is written, but count_pages fails because open_error is still set. The head then
  // yields nothing and its file is removed.
  p.run_head = [](const PreviewRequest&, const fs::path& t) {
    std::ofstream(t) << "%PDF";
    return std::optional(std::variant<fs::path, std::string>(t));
  };
  EXPECT_FALSE(build_preview_head(build, p));
  EXPECT_FALSE(fs::exists(env.root() / "work.pdf"));
  // Once the build is stale, no head comes even though the pipeline would now succeed.
  newest->store(5);
  fake.open_error.reset();
  EXPECT_FALSE(build_preview_head(build, p));
}

// Builds queued behind two slow ones: only the newest runs its pipeline.
TEST_F(PageViewTest, QueuedStaleBuildsSkipThePipeline) {
  FakePipeline fake;
  fake.dir = env.root();
  std::mutex gate;
  // The test holds the gate, so any run that reaches the lock blocks until hold.unlock().
  std::unique_lock hold(gate);
  PreviewPipeline slow = fake.get();
  auto run = slow.run;
  std::atomic<int> running{0};
  // running counts builds that entered the pipeline. A build skipped as stale never raises it.
  slow.run = [&](const PreviewRequest& r, const fs::path& t) {
    ++running;
    std::lock_guard wait(gate);  // the builds sit here until released
    return run(r, t);
  };
  auto newest = std::make_shared<std::atomic<uint64_t>>(1);
  auto [tx, rx] = EventChannel::make();
  std::vector<std::thread> builds;
  builds.emplace_back(build_preview_thread, PreviewBuild{1, {}, newest}, tx, RepaintHandle(), slow);
  while (running < 1) std::this_thread::sleep_for(milliseconds(1));
  newest->store(2);  // 1 is stale now: 2 does not wait for it
  builds.emplace_back(build_preview_thread, PreviewBuild{2, {}, newest}, tx, RepaintHandle(), slow);
  while (running < 2) std::this_thread::sleep_for(milliseconds(1));
  // Each of jobs 3 to 5 is made newest just before its thread starts, so 3 and 4 are already stale
  // when they get their turn.
  for (uint64_t job = 3; job <= 5; ++job) {
    newest->store(job);
    builds.emplace_back(build_preview_thread, PreviewBuild{job, {}, newest}, tx, RepaintHandle(),
                        slow);
  }
  std::this_thread::sleep_for(milliseconds(50));  // the others line up behind the two
  // Only builds 1 and 2 are inside run. The other three wait before the pipeline, and that is
  // where 3 and 4 are found stale.
  EXPECT_EQ(running, 2);
  hold.unlock();
  for (auto& t : builds) t.join();
  std::vector<uint64_t> reported;
  while (auto e = rx.try_recv()) reported.push_back(std::get<PreviewReady>(*e).job_no);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<uint64_t>{1, 2, 5}));  // 3 and 4 were stale when their turn came
  // Three runs for jobs 1, 2 and 5. Build 1 still reports because it was already inside the
  // pipeline when it went stale.
  EXPECT_EQ(fake.runs, 3);
}

// A slow build made stale (its document removed, the options changed) does
// not hold up the build of the new request.
TEST_F(PageViewTest, CurrentBuildDoesNotWaitForAStaleOne) {
  FakePipeline fake;
  fake.dir = env.root();
  std::mutex gate;
  std::unique_lock hold(gate);
  PreviewPipeline slow = fake.get();
  auto run = slow.run;
  std::atomic<bool> first_running{false};
  slow.run = [&](const PreviewRequest& r, const fs::path& t) {
    // The guard locks and unlocks at once. Only the first caller has to wait for the gate; later
    // callers pass straight through.
    if (!first_running.exchange(true)) std::lock_guard wait(gate);  // only the first is slow
    return run(r, t);
  };
  auto newest = std::make_shared<std::atomic<uint64_t>>(1);
  auto [tx, rx] = EventChannel::make();
  std::thread stale(build_preview_thread, PreviewBuild{1, {}, newest}, tx, RepaintHandle(), slow);
  while (!first_running) std::this_thread::sleep_for(milliseconds(1));
  newest->store(2);
  std::thread current(build_preview_thread, PreviewBuild{2, {}, newest}, tx, RepaintHandle(), slow);
  // Reported while the stale one still sits in its pipeline.
  std::optional<UiEvent> e;
  // Polls for up to about 5 s. The event must arrive while build 1 is still blocked, because the
  // gate is released only after this loop.
  for (int i = 0; i < 5000 && !e; ++i) {
    e = rx.try_recv();
    if (!e) std::this_thread::sleep_for(milliseconds(1));
  }
  hold.unlock();
  current.join();
  stale.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<PreviewReady>(*e).job_no, 2u);
}

TEST_F(PageViewTest, StalePreviewResultIsDeletedAndCurrentOneReplacesTheOld) {
  fs::path old_file = env.root() / "old.pdf", stale = env.root() / "stale.pdf",
           fresh = env.root() / "fresh.pdf";
  for (const auto& p : {old_file, stale, fresh}) std::ofstream(p) << "%PDF";
  s.page_view.preview_file = PreviewFile{old_file, 1};
  s.page_view.preview_job_no = 7;
  // Job 6 is older than the current 7, so its file is deleted and the old preview stays.
  apply_event(s, services, PreviewReady{6, PreviewFile{stale, 2}});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(s.page_view.preview_file->path, old_file);
  // The current job replaces the old preview and deletes the old working file.
  apply_event(s, services, PreviewReady{7, PreviewFile{fresh, 2}});
  EXPECT_FALSE(fs::exists(old_file));  // replaced: its working file goes
  EXPECT_EQ(s.page_view.preview_file->path, fresh);
}

// ---- the trigger ----

class TriggerTest : public PageViewTest {
 protected:
  // Every frame calls update_preview with t0 + at, so the test decides how much time has passed.
  void frame(milliseconds at) { update_preview(s, services, t0 + at); }
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

TEST_F(TriggerTest, TypingStartsOneBuildAfterStillness) {
  add_document("/in/a.pdf", 3);
  s.config.options.wm_on = true;
  for (int k = 0; k < 5; ++k) {  // five keystrokes within 300 ms, a frame every 10 ms between
    s.config.options.wm_text += "字";
    for (int f = 0; f < 6; ++f) frame(milliseconds(k * 60 + f * 10));
  }
  // The job number is taken as changes come in, before any build starts. The build later carries
  // this same number.
  uint64_t job = s.page_view.preview_job_no;
  EXPECT_TRUE(builds.empty());
  // The last change was at 240 ms. 349 ms later the wait is not over, and at 350 ms it is.
  frame(milliseconds(240 + 349));
  EXPECT_TRUE(builds.empty());
  frame(milliseconds(240 + 350));
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].job_no, job);
  EXPECT_EQ(builds[0].newest_job->load(), job);
  EXPECT_EQ(builds[0].request.options.doc_label, "報價單");
  // The default watermark text from default_app_config, followed by the five typed characters.
  EXPECT_EQ(builds[0].request.options.wm_text, "機密文件字字字字字");
  // Fifty frames over a second with no change: the request equals the last one and nothing starts.
  for (int f = 0; f < 50; ++f) frame(milliseconds(1000 + f * 20));
  EXPECT_EQ(builds.size(), 1u);  // nothing changed: no second build
  EXPECT_EQ(s.page_view.preview_job_no, job);
}

TEST_F(TriggerTest, PasswordRestrictionsAndSizeNeverStartABuild) {
  add_document("/in/a.pdf", 3);
  s.config.options.wm_on = true;
  frame(milliseconds(0));
  frame(milliseconds(400));
  ASSERT_EQ(builds.size(), 1u);
  uint64_t job = s.page_view.preview_job_no;
  s.config.options.pw_on = true;
  s.config.options.open_pw = "secret";
  s.config.options.no_print = true;
  s.config.options.no_copy = true;
  // None of these fields changes the preview request, so no new job number is taken and no build
  // starts.
  s.config.options.size = 2;
  frame(milliseconds(500));
  frame(milliseconds(1000));
  EXPECT_EQ(builds.size(), 1u);
  EXPECT_EQ(s.page_view.preview_job_no, job);
  // The request the build got carries no open password.
  EXPECT_TRUE(builds[0].request.options.open_pw.empty());
}

TEST_F(TriggerTest, AnotherDocumentStartsANewBuild) {
  add_document("/in/a.pdf", 3);
  add_document("/in/b.pdf", 3);
  s.config.options.nup = 2;
  frame(milliseconds(0));
  frame(milliseconds(400));
  // Choosing the second document changes the request's pages. After another wait a second build
  // starts, with a higher job number.
  s.docs.selected_entry = 1;
  frame(milliseconds(500));
  frame(milliseconds(900));
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[1].request.pages[0].source_path, "/in/b.pdf");
  EXPECT_GT(builds[1].job_no, builds[0].job_no);
}

TEST_F(TriggerTest, LastOptionOffDropsTheRequestOnce) {
  fs::path preview = env.root() / "p.pdf";
  std::ofstream(preview) << "%PDF";
  add_document("/in/a.pdf", 3);
  s.config.options.gray = true;
  // gray alone makes a preview needed, so this frame starts a request and its wait.
  frame(milliseconds(0));
  s.page_view.preview_file = PreviewFile{preview, 3};
  uint64_t job = s.page_view.preview_job_no;
  // With gray off no option needs a preview. In one frame the job number moves on by one, which
  // makes any build in flight stale, and the request, its start time and the preview file are all
  // dropped.
  s.config.options.gray = false;
  frame(milliseconds(10));
  EXPECT_EQ(s.page_view.preview_job_no, job + 1);
  EXPECT_FALSE(s.page_view.preview_request);
  EXPECT_FALSE(s.page_view.preview_changed_at);
  EXPECT_FALSE(s.page_view.preview_file);
  EXPECT_FALSE(fs::exists(preview));
  // A second frame with nothing needed changes nothing more: the drop happens once.
  frame(milliseconds(20));
  EXPECT_EQ(s.page_view.preview_job_no, job + 1);
  EXPECT_TRUE(builds.empty());
}

// With no documents, a frame only clears the preview state. The job number stays 0 and no build
// starts.
TEST_F(TriggerTest, NoDocumentsOnlyDiscards) {
  s.page_view.preview_error = "x";
  frame(milliseconds(0));
  EXPECT_FALSE(s.page_view.preview_error);
  EXPECT_FALSE(s.page_view.preview_request);
  EXPECT_EQ(s.page_view.preview_job_no, 0u);
  EXPECT_TRUE(builds.empty());
}

// A build for a document that is then removed must not show up later on
// another document.
TEST_F(TriggerTest, ResultForARemovedDocumentIsStale) {
  add_document("/in/a.pdf", 3);
  s.config.options.wm_on = true;
  frame(milliseconds(0));
  frame(milliseconds(400));
  ASSERT_EQ(builds.size(), 1u);
  // The next frame sees no documents and moves the newest job number on, so the build started
  // before is stale when its result arrives.
  s.docs.documents.clear();
  frame(milliseconds(500));
  fs::path late = env.root() / "late.pdf";
  std::ofstream(late) << "%PDF";
  apply_event(s, services, PreviewReady{builds[0].job_no, PreviewFile{late, 3}});
  EXPECT_FALSE(s.page_view.preview_file);
  EXPECT_FALSE(fs::exists(late));
  EXPECT_NE(builds[0].newest_job->load(), builds[0].job_no);  // a queued build would skip
  // Options off and another document: nothing of A's preview is shown.
  s.config.options.wm_on = false;
  // B's request needs no preview, so A's late result has no way to appear.
  add_document("/in/b.pdf", 2);
  frame(milliseconds(600));
  EXPECT_FALSE(s.page_view.preview_file);
}

// A preview file with no request behind it, and no option that needs one, is removed on the first
// frame.
TEST_F(TriggerTest, StoredPreviewWithoutRequestIsDiscardedWhenNotNeeded) {
  fs::path preview = env.root() / "p.pdf";
  std::ofstream(preview) << "%PDF";
  add_document("/in/b.pdf", 2);
  s.page_view.preview_file = PreviewFile{preview, 3};
  frame(milliseconds(0));
  EXPECT_FALSE(s.page_view.preview_file);
  EXPECT_FALSE(fs::exists(preview));
}

TEST(PreviewOptions, NeededPerField) {
  using O = config::OutputOptions;
  EXPECT_FALSE(preview_needed(O{}));
  // Each lambda changes one field from the defaults. Every one in this list must make a preview
  // needed; a page range with digits counts even with spaces around it.
  std::vector<std::function<void(O&)>> needed = {
      [](O& o) { o.wm_on = true; },         [](O& o) { o.num_on = true; },
      [](O& o) { o.stamp_on = true; },      [](O& o) { o.paper_on = true; },
      [](O& o) { o.crop_on = true; },       [](O& o) { o.nup = 2; },
      [](O& o) { o.orient = 1; },           [](O& o) { o.gray = true; },
      [](O& o) { o.nobg = true; },          [](O& o) { o.hf_on = true; },
      [](O& o) { o.page_range = " 1-2 "; },
  };
  for (size_t i = 0; i < needed.size(); ++i) {
    O o;
    needed[i](o);
    EXPECT_TRUE(preview_needed(o)) << i;
  }
  // A page range made only of a space, a tab and an ideographic space counts as empty. The
  // password, the restrictions, size, and watermark text while wm_on is off need no preview.
  std::vector<std::function<void(O&)>> neutral = {
      [](O& o) { o.page_range = " \t\u3000 "; },
      [](O& o) { o.pw_on = true; },
      [](O& o) { o.no_print = true; },
      [](O& o) { o.no_copy = true; },
      [](O& o) { o.size = 2; },
      [](O& o) { o.wm_text = "x"; },
  };
  for (size_t i = 0; i < neutral.size(); ++i) {
    O o;
    neutral[i](o);
    EXPECT_FALSE(preview_needed(o)) << i;
  }
}

TEST(PreviewOptions, EqualityFieldByFieldWithNaNEqualToItself) {
  config::OutputOptions a, b;
  EXPECT_TRUE(same_output_options(a, b));
  b.hf_size = 10;
  EXPECT_FALSE(same_output_options(a, b));
  b = a;
  b.doc_label = "x";
  EXPECT_FALSE(same_output_options(a, b));
  // A NaN never equals itself under ==. same_output_options treats two NaNs in the same field as
  // equal.
  a.wm_size = b.wm_size = std::numeric_limits<float>::quiet_NaN();
  b.doc_label.clear();
  EXPECT_TRUE(same_output_options(a, b));  // a NaN cannot restart the wait every frame
}

// ---- page-list edits ----

TEST_F(PageViewTest, DeleteRotateMoveEachTakeOneUndoSnapshot) {
  add_document("/in/a.pdf", 5);
  s.docs.documents[0].exported = true;
  // Deleting the last of five pages moves the selection to the new last page, 3. It also clears
  // exported and takes one undo snapshot.
  apply(DeletePage{4});
  EXPECT_EQ(s.docs.documents[0].pages.size(), 4u);
  EXPECT_EQ(s.docs.selected_page, 3u);
  EXPECT_FALSE(s.docs.documents[0].exported);
  EXPECT_EQ(s.docs.undo_stack.size(), 1u);

  // From 0, false gives 270 and true brings it back to 0. Each rotation is a snapshot of its own,
  // three in all so far.
  apply(RotatePage{0, false});
  EXPECT_EQ(s.docs.documents[0].pages[0].rotation, 270);
  apply(RotatePage{0, true});
  EXPECT_EQ(s.docs.documents[0].pages[0].rotation, 0);
  EXPECT_EQ(s.docs.undo_stack.size(), 3u);

  // Page 0 moves to place 3, the pages that were at 1 to 3 shift down one place, and the selection
  // follows the moved page.
  apply(MovePage{0, 3});
  EXPECT_EQ(s.docs.documents[0].pages[3].page_index, 0u);
  EXPECT_EQ(s.docs.documents[0].pages[0].page_index, 1u);
  EXPECT_EQ(s.docs.selected_page, 3u);
  EXPECT_EQ(s.docs.undo_stack.size(), 4u);
  apply(MovePage{2, 2});  // no move, no snapshot
  apply(DeletePage{9});   // past the end: nothing
  EXPECT_EQ(s.docs.undo_stack.size(), 4u);
}

TEST_F(PageViewTest, DeletingTheOnlyPageLeavesAnEmptyListAndUndoBringsItBack) {
  add_document("/in/a.pdf", 1);
  // The document stays, with an empty page list and selection 0.
  apply(DeletePage{0});
  EXPECT_TRUE(s.docs.documents[0].pages.empty());
  EXPECT_EQ(s.docs.selected_page, 0u);
  // The undo goes through the documents intent, restoring the snapshot taken by the delete.
  Intent undo = DocumentsIntent(UndoDocuments{});
  apply_intent(s, services, undo);
  EXPECT_EQ(s.docs.documents[0].pages.size(), 1u);
}

}  // namespace
}  // namespace app
