// What the page view in the centre asks for.
#pragma once

#include <cstdint>
#include <variant>

namespace app {

struct AppState;
struct Services;

struct SelectPage {
  uint64_t page = 0;
};

using PageViewIntent = std::variant<SelectPage>;

void apply_page_view_intent(AppState& state, Services& services, PageViewIntent& intent);

struct PreviewReady;
struct PageImage;
void on_preview_ready(AppState& state, PreviewReady& event);
void on_page_image(AppState& state, Services& services, PageImage& event);

// Deletes the preview file and forgets the preview and its error.
void discard_preview(AppState& state);

}  // namespace app
