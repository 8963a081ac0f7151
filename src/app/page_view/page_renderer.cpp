/*
 * Runs the page renderer. A Renderer keeps one PDF open and turns requests into RGBA pictures.
 * render_pages_thread feeds it from the request channel and answers each request with a PageImage
 * and a repaint. pdf_render_engine fills the RenderEngine function table from the PDF engine, so
 * the loop can also be driven by another table. PageRendererThread owns the thread, stops it with
 * RenderStop and waits a bounded time before joining or detaching it.
 */
#include "app/page_view/page_renderer.h"

#include <climits>
#include <cstddef>
#include <exception>
#include <variant>

#include "app/channel.h"
#include "app/documents_in_hand.h"
#include "app/jobs.h"
#include "app/page_view/page_geometry.h"
#include "app/repaint.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "pdfium/pdfium_api.h"
#include "platform/image_codec.h"
#include "util/log.h"
#include "util/result.h"

namespace app {

namespace {

class Renderer {
 public:
  explicit Renderer(RenderEngine engine) : engine_(std::move(engine)) {}
  ~Renderer() { close_kept(); }

  std::optional<platform::RgbaImage> draw(const PageImageRequest& r) {
    const engine::DocumentLogName named(r.document_name);
    // The file is reopened only when the path differs, so consecutive pages of one file share an
    // open document.
    if (!kept_ || !config::same_path(kept_path_.native(), r.source_path.native())) {
      // The new one is opened before the old one is closed.
      RenderEngine::Doc opened = engine_.open(r.source_path);
      close_kept();
      // A failed open has already closed the previous document, so the next request for that file
      // opens it again.
      if (!opened) return std::nullopt;
      kept_ = std::move(opened);
      kept_path_ = r.source_path;
    }
    auto [w, h] = engine_.page_size(kept_, r.page_index);
    PixelFit fit = fit_page_pixels(w, h, r.long_side_px);
    auto bgrx = engine_.render(kept_, r.page_index, fit);
    // A buffer of the wrong length would overrun the conversions below, so it counts as no
    // picture.
    if (!bgrx || bgrx->size() != size_t(fit.width) * fit.height * 4) return std::nullopt;
    platform::RgbaImage pic;
    pic.width = fit.width;
    pic.height = fit.height;
    pic.pixels = std::move(*bgrx);
    bgrx_to_rgba(pic.pixels);
    // A rotation of 0, or any value other than 90, 180 or 270, returns the picture unchanged.
    return rotate_image(std::move(pic), r.rotation);
  }

  void close_kept() {
    if (kept_) engine_.close(kept_);
    kept_.reset();
    kept_path_.clear();
  }

 private:
  RenderEngine engine_;
  RenderEngine::Doc kept_;
  std::filesystem::path kept_path_;
};

}  // namespace

RenderEngine pdf_render_engine() {
  RenderEngine e;
  e.open = [](const std::filesystem::path& path) -> RenderEngine::Doc {
    auto doc = engine::open_pdf_file(path);
    if (!doc) return nullptr;
    return std::make_shared<engine::PdfDoc>(std::move(*doc));
  };
  e.page_size = [](const RenderEngine::Doc& d, uint64_t page) -> std::pair<float, float> {
    // Page numbers beyond int range cannot reach the engine; they get the fallback size so the fit
    // still has numbers.
    if (page > uint64_t(INT_MAX))
      return {engine::kFallbackPageSize.width, engine::kFallbackPageSize.height};
    // The cast relies on the Doc having been made by this table's open.
    auto s = engine::page_size(*std::static_pointer_cast<engine::PdfDoc>(d), int(page));
    return {s.width, s.height};
  };
  e.render = [](const RenderEngine::Doc& d, uint64_t page,
                PixelFit fit) -> std::optional<std::vector<uint8_t>> {
    if (page > uint64_t(INT_MAX)) return std::nullopt;
    auto bm = engine::render_page_bitmap(*std::static_pointer_cast<engine::PdfDoc>(d), int(page),
                                         int32_t(fit.width), int32_t(fit.height));
    if (!bm) return std::nullopt;
    return std::move(bm->pixels);
  };
  e.close = [](RenderEngine::Doc& d) { d.reset(); };  // the PdfDoc closes when dropped
  return e;
}

void render_pages_thread(RenderChannel::Receiver requests, EventSender events,
                         RepaintHandle repaint, RenderEngine engine) {
  Renderer renderer(std::move(engine));
  // The document drawn is in hand until the renderer runs out of pages.
  InHandSlot in_hand;
  for (;;) {
    // try_recv first: while requests keep coming the document stays in hand, and it is released
    // only before blocking on an empty queue.
    std::optional<RenderMessage> message = requests.try_recv();
    if (!message) {
      in_hand.release();
      message = requests.recv();
    }
    // recv gives nothing once every sender is gone, which ends the loop just as RenderStop does.
    if (!message || std::holds_alternative<RenderStop>(*message)) break;
    // The reply starts without a picture, so a throw below still sends one.
    PageImage reply{std::get<PageImageRequest>(*message), std::nullopt};
    try {
      in_hand.hold(reply.request.source_path, reply.request.document_name);
      reply.image = renderer.draw(reply.request);
    } catch (const std::exception&) {
      reply.image.reset();  // the window would otherwise wait for ever
    }
    events.send(std::move(reply));
    repaint.request();
  }
  // The kept document is closed here; the destructor's second close_kept finds nothing kept.
  renderer.close_kept();
}

PageRendererThread::PageRendererThread(RenderChannel::Receiver requests, RenderChannel::Sender stop,
                                       EventSender events, RepaintHandle repaint,
                                       RenderEngine engine, std::chrono::milliseconds exit_wait)
    : stop_(std::move(stop)), exit_wait_(exit_wait) {
  // The promise lets the destructor wait with a timeout, which std::thread::join cannot do.
  std::promise<void> ended;
  ended_ = ended.get_future();
  thread_ = std::thread([requests = std::move(requests), events = std::move(events),
                         repaint = std::move(repaint), engine = std::move(engine),
                         ended = std::move(ended)]() mutable {
    try {
      render_pages_thread(std::move(requests), std::move(events), std::move(repaint),
                          std::move(engine));
    } catch (...) {
      util::append_log("工作 page renderer 內部錯誤");  // never std::terminate
    }
    // Set after the body returns, including after a caught exception.
    ended.set_value();
  });
}

PageRendererThread::~PageRendererThread() {
  // The stop is sent first so a recv blocked on an empty queue wakes up.
  stop_.send(RenderStop{});  // a renderer already gone is fine
  if (!thread_.joinable()) return;
  // Example: with the default 2000 ms, a body that returns within two seconds is joined; otherwise
  // the thread is detached and counted.
  if (ended_.wait_for(exit_wait_) == std::future_status::ready) {
    thread_.join();
    return;
  }
  util::append_log("結束時頁面仍在繪製，不再等候");
  thread_.detach();
  note_abandoned_thread();
}

}  // namespace app
