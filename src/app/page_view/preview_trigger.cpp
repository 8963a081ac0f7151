/*
 * Decides, on each call, whether the selected document needs a preview and when its build starts.
 * update_preview makes a candidate request from the document's pages and preview_options and
 * compares it with the stored one. A change stores the candidate, bumps the job number in both
 * preview_job_no and the shared counter, and stamps preview_changed_at. When that stamp is
 * kPreviewSettleTime old, the build starts through Services; until then a repaint is asked for
 * kPreviewRecheck later.
 */
#include "app/page_view/preview_trigger.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/app_state.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/shared_types.h"
#include "util/white_space.h"

namespace app {

namespace {

// Copying the bytes makes NaN equal to the same NaN, and makes -0.0 differ from 0.0.
uint32_t bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Every field, floats as their bits.
auto fields(const config::OutputOptions& o) {
  // std::cref makes the tuple refer to the strings instead of copying them.
  return std::make_tuple(
      std::cref(o.page_range), o.nup, o.orient, o.wm_on, std::cref(o.wm_text), bits(o.wm_size),
      bits(o.wm_angle), bits(o.wm_alpha), o.wm_red, o.wm_tile, o.num_on, std::cref(o.num_fmt),
      o.num_pos, o.num_top, o.stamp_on, std::cref(o.stamp), bits(o.stamp_mm), bits(o.stamp_x),
      bits(o.stamp_y), o.stamp_last, o.paper_on, std::cref(o.paper), o.crop_on, bits(o.crop_l),
      bits(o.crop_t), bits(o.crop_w), bits(o.crop_h), o.size, o.pw_on, std::cref(o.open_pw),
      o.no_print, o.no_copy, o.gray, o.nobg, o.hf_on, std::cref(o.head), std::cref(o.foot),
      o.head_pos, o.foot_pos, bits(o.hf_size), std::cref(o.doc_label));
}
// The tuple is fixed at 41 entries, so changing the list means changing this count too.
static_assert(std::tuple_size_v<decltype(fields(config::OutputOptions{}))> == 41,
              "every field of OutputOptions takes part");

bool same_request(const PreviewRequest& a, const PreviewRequest& b) {
  return same_pages(a.pages, b.pages) && same_output_options(a.options, b.options);
}

// Publishing the new number makes every build still holding an older one stale.
void new_preview_job(PageViewState& v) {
  ++v.preview_job_no;
  v.newest_preview_job->store(v.preview_job_no);
}

}  // namespace

config::OutputOptions preview_options(const config::OutputOptions& settings,
                                      const std::string& output_name) {
  config::OutputOptions o = settings;
  // The doc_label is derived from the output name, so a change of name is also a change of
  // request.
  o.doc_label = config::title_to_file_name(output_name);
  o.open_pw.clear();
  o.pw_on = false;
  o.no_print = false;
  o.no_copy = false;
  o.size = 0;
  return o;
}

// A page range of only white space counts as no range; "  " alone needs no preview.
bool preview_needed(const config::OutputOptions& o) {
  return o.wm_on || o.num_on || o.stamp_on || o.paper_on || o.crop_on || o.nup > 1 ||
         config::orientation(o) != config::Orientation::kAsInSource ||
         !util::trim_white_space(o.page_range).empty() || o.gray || o.nobg || o.hf_on;
}

bool same_output_options(const config::OutputOptions& a, const config::OutputOptions& b) {
  return fields(a) == fields(b);
}

void update_preview(AppState& s, Services& sv, std::chrono::steady_clock::time_point now) {
  PageViewState& v = s.page_view;
  const DocumentEntry* doc = s.docs.selected_document();
  if (!doc) {
    // A build in flight for a document that is gone must not land later.
    if (v.preview_request) new_preview_job(v);
    v.preview_request.reset();
    v.preview_changed_at.reset();
    discard_preview(s);
    return;
  }
  config::OutputOptions options = preview_options(s.config.options, doc->output_name);
  if (!preview_needed(options)) {
    bool had_request = v.preview_request.has_value();
    v.preview_request.reset();
    v.preview_changed_at.reset();
    // A new job is made only when a request existed, so frames with nothing to preview do not keep
    // raising the job number.
    if (had_request) new_preview_job(v);
    // Also a preview stored after its request was dropped another way.
    if (had_request || v.preview_file || v.preview_error) discard_preview(s);
    return;
  }
  PreviewRequest candidate{doc->pages, std::move(options)};
  // An unchanged request keeps its old stamp, so the settling wait is not restarted.
  if (!v.preview_request || !same_request(*v.preview_request, candidate)) {
    v.preview_request = std::move(candidate);
    new_preview_job(v);
    v.preview_changed_at = now;
  }
  // The stamp is cleared once the build starts, so one change starts one build.
  if (!v.preview_changed_at) return;
  // Example: a change at 0 ms and a frame at 200 ms ask for a recheck 100 ms later; a frame at 350
  // ms or after starts the build.
  if (now - *v.preview_changed_at >= kPreviewSettleTime) {
    v.preview_changed_at.reset();
    // If no starter is set, the stamp is still cleared and nothing starts.
    if (sv.start_preview_build) {
      sv.start_preview_build(
          PreviewBuild{v.preview_job_no, *v.preview_request, v.newest_preview_job},
          JobLink{s.event_sender, s.repaint});
    }
  } else {
    s.repaint.request_after(kPreviewRecheck);
  }
}

}  // namespace app
