// The page view area: the output preview's results and the page images.
#include <system_error>

#include "app/app_state.h"
#include "app/overloaded.h"
#include "app/page_view/page_view_intents.h"
#include "app/services.h"

namespace app {

void apply_page_view_intent(AppState& s, Services&, PageViewIntent& intent) {
  std::visit(Overloaded{
                 [&](SelectPage& i) {
                   const DocumentEntry* doc = s.docs.selected_document();
                   if (doc && i.page < doc->pages.size()) s.docs.selected_page = i.page;
                 },
             },
             intent);
}

void discard_preview(AppState& s) {
  auto& v = s.page_view;
  if (v.preview_file) {
    std::error_code ec;
    fs::remove(v.preview_file->path, ec);
  }
  v.preview_file.reset();
  v.preview_error.reset();
}

void on_preview_ready(AppState& s, PreviewReady& e) {
  auto& v = s.page_view;
  if (e.job_no == v.preview_job_no) {
    discard_preview(s);
    if (auto* f = std::get_if<PreviewFile>(&e.result)) {
      v.preview_file = *f;
    } else {
      v.preview_error = std::get<std::string>(e.result);
    }
    return;
  }
  if (auto* f = std::get_if<PreviewFile>(&e.result)) {
    std::error_code ec;
    fs::remove(f->path, ec);
  }
}

void on_page_image(AppState& s, Services& sv, PageImage& e) {
  auto& v = s.page_view;
  if (!v.pending_page_images.count(e.request)) return;
  CachedImage cached;
  if (e.image && sv.create_texture) cached.texture = sv.create_texture(*e.image);
  // The texture this replaces is released by its owner after the frame.
  v.page_image_cache[e.request] = std::move(cached);
}

}  // namespace app
