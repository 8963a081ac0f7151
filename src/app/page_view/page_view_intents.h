// What the page view in the centre asks for.
#pragma once

#include <cstdint>
#include <variant>

#include "app/ui_event.h"

namespace app {

struct AppState;
struct Services;

struct SelectPage {
  uint64_t page = 0;
};

// A page image the drawing wants and the cache does not have yet.
struct RequestPageImage {
  PageImageRequest request;
};
// The page tools and the strip, on the selected document's pages.
struct RotatePage {
  uint64_t index = 0;
  bool clockwise = true;  // "⟳"; "⟲" turns the other way
};
struct DeletePage {
  uint64_t index = 0;
};
struct MovePage {
  uint64_t from = 0;
  uint64_t to = 0;
};

using PageViewIntent = std::variant<SelectPage, RequestPageImage, RotatePage, DeletePage, MovePage>;

void apply_page_view_intent(AppState& state, Services& services, PageViewIntent& intent);

struct PreviewReady;
struct PageImage;
void on_preview_ready(AppState& state, PreviewReady& event);
void on_page_image(AppState& state, Services& services, PageImage& event);

// Deletes the preview file and forgets the preview and its error.
void discard_preview(AppState& state);

}  // namespace app
