// The page renderer: one thread for the life of the window that turns page
// image requests into RGBA pictures, keeping the last opened PDF open.
// Requests are served in the order sent; every one gets a PageImage reply
// (without a picture when the page cannot be drawn, also when the engine
// throws), followed by a repaint request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/page_view/page_geometry.h"
#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "app/ui_event.h"

namespace app {

// What the renderer needs of the PDF engine; each call takes the engine lock
// for itself, so a long document never holds it between pages.
struct RenderEngine {
  using Doc = std::shared_ptr<void>;
  std::function<Doc(const std::filesystem::path&)> open;  // null: cannot be opened
  std::function<std::pair<float, float>(const Doc&, uint64_t page)> page_size;  // points
  // BGRx rows of exactly width × height pixels, or nothing.
  std::function<std::optional<std::vector<uint8_t>>(const Doc&, uint64_t page, PixelFit)> render;
  std::function<void(Doc&)> close;
};

// The engine behind the window.
RenderEngine pdf_render_engine();

// The thread body: ends on RenderStop or once every sender is gone, closing
// the kept document.
void render_pages_thread(RenderChannel::Receiver requests, EventSender events,
                         RepaintHandle repaint, RenderEngine engine);

// How long the owner's end waits for a drawing under way: one page of a
// sound document is drawn well within it.
inline constexpr std::chrono::milliseconds kRendererExitWait{2000};

// The owner of the renderer's thread: its end sends RenderStop through
// `stop` (a sender of the same channel) and joins the thread, so whoever
// ends the owner never waits for the other senders to go. A thread still
// drawing after `exit_wait` (a page PDFium never finishes) is left detached
// and counted (note_abandoned_thread): the window must still end. It owns
// everything it uses, and the renderer only reads files.
class PageRendererThread {
 public:
  PageRendererThread(RenderChannel::Receiver requests, RenderChannel::Sender stop,
                     EventSender events, RepaintHandle repaint, RenderEngine engine,
                     std::chrono::milliseconds exit_wait = kRendererExitWait);
  ~PageRendererThread();
  PageRendererThread(const PageRendererThread&) = delete;
  PageRendererThread& operator=(const PageRendererThread&) = delete;

 private:
  RenderChannel::Sender stop_;
  std::chrono::milliseconds exit_wait_;
  std::future<void> ended_;  // ready once the thread's body has returned
  std::thread thread_;
};

}  // namespace app
