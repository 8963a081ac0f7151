// The window's page-image cache: answers from the cache, or sends the
// request to the renderer once and remembers it as pending. Window thread
// only. A page that could not be drawn is cached as such and not asked for
// again until the cache is emptied.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/page_view/page_view_state.h"
#include "app/texture.h"

namespace app {

enum class ImageStatus {
  kMissing,  // never asked for (or asked before the cache was emptied)
  kPending,  // on its way from the renderer
  kReady,
  kFailed,  // the renderer could not draw it
};

struct PageImageLookup {
  ImageStatus status = ImageStatus::kMissing;
  TextureRef texture;  // set when kReady
};

// What the cache knows, without asking for anything.
PageImageLookup find_page_image(const PageViewState& view, const PageImageRequest& request);

// The cache's answer; a request not in it is sent to the renderer unless it
// is already pending. Past either bound (count or bytes) the cache and the
// pending set are emptied first, every texture released.
PageImageLookup request_page_image(PageViewState& view, PageImageRequest request);

// A renderer reply: stored when its request is pending, else dropped.
// texture empty with has_image: no window to make one (kept as ready).
void store_page_image(PageViewState& view, const PageImageRequest& request, bool has_image,
                      TextureRef texture, uint64_t bytes);

// Empties the cache and the pending set.
void clear_page_images(PageViewState& view);

// Drops every entry and pending request of one file (the preview's).
void drop_page_images_of(PageViewState& view, const std::filesystem::path& path);

}  // namespace app
