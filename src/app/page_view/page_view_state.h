// The centre's page view: the output preview, the page images and their
// renderer's request channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/channel.h"
#include "app/ui_event.h"
#include "config/output_options.h"
#include "config/shared_types.h"

namespace app {

// A GPU texture, opaque here; the window makes and frees them (a texture is
// freed only after the frame that drew it has been rendered).
struct Texture;
using TextureRef = std::shared_ptr<Texture>;

struct CachedImage {
  TextureRef texture;  // empty: the page could not be drawn
};

struct PreviewRequest {
  std::vector<PageRef> pages;
  config::OutputOptions options;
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

  // A preview or a page image is still on its way.
  bool waiting() const;
};

}  // namespace app
