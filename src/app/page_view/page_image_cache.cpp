/*
 * Holds the page view's cache of drawn page images and the set of requests already sent to the
 * renderer, both keyed by the whole PageImageRequest. request_page_image consults the cache, sends
 * only missing requests and marks them pending. store_page_image accepts a reply only while its
 * request is pending and keeps cached_bytes in step with the entries. Clearing, or dropping one
 * file's entries, empties the matching pending records too, so late replies for them are
 * discarded.
 */
#include "app/page_view/page_image_cache.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "app/channel.h"
#include "app/page_view/page_view_state.h"
#include "app/ui_event.h"
#include "config/shared_types.h"

namespace app {

PageImageLookup find_page_image(const PageViewState& v, const PageImageRequest& request) {
  auto it = v.page_image_cache.find(request);
  if (it != v.page_image_cache.end()) {
    // An entry with neither a texture nor bytes is a recorded failure; an image stored without a
    // texture still has at least 1 byte.
    if (it->second.texture || it->second.bytes > 0)
      return {ImageStatus::kReady, it->second.texture};
    return {ImageStatus::kFailed, nullptr};
  }
  if (v.pending_page_images.count(request)) return {ImageStatus::kPending, nullptr};
  return {ImageStatus::kMissing, nullptr};
}

PageImageLookup request_page_image(PageViewState& v, PageImageRequest request) {
  PageImageLookup found = find_page_image(v, request);
  if (found.status != ImageStatus::kMissing) return found;
  v.pending_page_images.insert(request);
  // The bounds are checked after inserting, and clearing empties the pending set too, so the
  // request is inserted again afterwards.
  if (v.page_image_cache.size() > kMaxCachedImages || v.cached_bytes > kMaxCachedImageBytes) {
    clear_page_images(v);
    v.pending_page_images.insert(request);
  }
  v.render_sender.send(std::move(request));  // a renderer already gone is fine
  return {ImageStatus::kPending, nullptr};
}

void store_page_image(PageViewState& v, const PageImageRequest& request, bool has_image,
                      TextureRef texture, uint64_t bytes) {
  if (!v.pending_page_images.count(request)) return;
  CachedImage cached;
  if (has_image) {
    cached.texture = std::move(texture);
    cached.bytes = std::max<uint64_t>(bytes, 1);  // non-zero marks an image even without a texture
  }
  auto [it, inserted] = v.page_image_cache.try_emplace(request);
  // A replaced entry's size is subtracted first; the min stops the counter from wrapping below
  // zero.
  if (!inserted) v.cached_bytes -= std::min(v.cached_bytes, it->second.bytes);
  v.cached_bytes += cached.bytes;
  // The texture this replaces is released by its owner after the frame.
  it->second = std::move(cached);
}

void clear_page_images(PageViewState& v) {
  v.page_image_cache.clear();
  v.pending_page_images.clear();
  v.cached_bytes = 0;
}

void drop_page_images_of(PageViewState& v, const std::filesystem::path& path) {
  auto same = [&](const PageImageRequest& r) {
    return config::same_path(r.source_path.native(), path.native());
  };
  for (auto it = v.page_image_cache.begin(); it != v.page_image_cache.end();) {
    if (same(it->first)) {
      // The same guard against wrapping as in store_page_image.
      v.cached_bytes -= std::min(v.cached_bytes, it->second.bytes);
      it = v.page_image_cache.erase(it);
    } else {
      ++it;
    }
  }
  // Pending requests for the file are dropped as well, so their replies fail the pending check in
  // store_page_image.
  std::erase_if(v.pending_page_images, same);
}

}  // namespace app
