// The centre's page view: the output preview, the page images and their
// renderer's request channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/channel.h"
#include "app/texture.h"
#include "app/ui_event.h"
#include "config/output_options.h"
#include "config/shared_types.h"

namespace app {

struct CachedImage {
  TextureRef texture;  // empty: the page could not be drawn
  uint64_t bytes = 0;  // what the picture takes in texture memory
};

// The cache is emptied whole when it passes either bound: 400 entries, or
// this many bytes of pictures (large views are up to 23 MB each).
inline constexpr size_t kMaxCachedImages = 400;
inline constexpr uint64_t kMaxCachedImageBytes = uint64_t{256} << 20;

struct PreviewRequest {
  std::vector<PageRef> pages;
  config::OutputOptions options;
};

// One preview build: its number, what it is built from, and the newest
// number, so a build already stale when it starts skips the pipeline.
struct PreviewBuild {
  uint64_t job_no = 0;
  PreviewRequest request;
  std::shared_ptr<std::atomic<uint64_t>> newest_job;
};

// What the page renderer's thread receives.
struct RenderStop {};
using RenderMessage = std::variant<PageImageRequest, RenderStop>;
using RenderChannel = Channel<RenderMessage>;

struct PageViewState {
  RenderChannel::Sender render_sender;
  std::optional<PreviewFile> preview_file;
  std::optional<std::string> preview_error;
  std::optional<PreviewRequest> preview_request;
  std::optional<std::chrono::steady_clock::time_point> preview_changed_at;
  std::map<PageImageRequest, CachedImage> page_image_cache;
  std::set<PageImageRequest> pending_page_images;
  uint64_t preview_job_no = 0;
  uint32_t image_dpi = 200;
  uint64_t cached_bytes = 0;  // the sum of the cache's CachedImage::bytes
  // The newest preview_job_no, shared with the preview builds so a build
  // whose request is already stale skips the pipeline.
  std::shared_ptr<std::atomic<uint64_t>> newest_preview_job =
      std::make_shared<std::atomic<uint64_t>>(0);

  // A preview or a page image is still on its way.
  bool waiting() const;
};

}  // namespace app
