/*
 * Waiting means a settling change, unequal pending and cached image counts, or an unanswered
 * preview request.
 */
#include "app/page_view/page_view_state.h"

namespace app {

bool PageViewState::waiting() const {
  return preview_changed_at.has_value() || pending_page_images.size() != page_image_cache.size() ||
         (preview_request && !preview_file && !preview_error);
}

}  // namespace app
