// The preview job: builds the output preview PDF in `work` on a one-shot
// thread and reports it as PreviewReady. It never deletes its own file: the
// window does, when the result is stale or replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "app/ui_event.h"

namespace app {

// The engine and data-folder calls the job makes; tests give fakes.
struct PreviewPipeline {
  std::function<std::filesystem::path()> new_work_pdf;
  // The path written (the pipeline may pick a free name beside the one
  // given), or the error text.
  std::function<std::variant<std::filesystem::path, std::string>(const PreviewRequest&,
                                                                 const std::filesystem::path&)>
      run;
  // The page count, or the open error's text.
  std::function<std::variant<uint64_t, std::string>(const std::filesystem::path&)> count_pages;
  // The first pages of a long preview, built and shown before the whole
  // (which then replaces them): written to the path given; nothing when the
  // preview is short. Unset: the whole only.
  std::function<std::optional<std::variant<std::filesystem::path, std::string>>(
      const PreviewRequest&, const std::filesystem::path&)>
      run_head;
};

PreviewPipeline engine_preview_pipeline();

// The result to report; nothing when a newer request made this one stale
// before the pipeline ran.
std::optional<PreviewReady> build_preview(const PreviewBuild& build,
                                          const PreviewPipeline& pipeline);

// The head of a long preview (PreviewPipeline::run_head) as a result of the
// same job; nothing when there is none or the build is stale.
std::optional<PreviewReady> build_preview_head(const PreviewBuild& build,
                                               const PreviewPipeline& pipeline);

// The thread body: the head's PreviewReady when there is one, then
// build_preview's; a repaint after each. Of
// several builds waiting only the newest runs; the newest never waits for a
// stale one to finish, and at most two run at once.
void build_preview_thread(PreviewBuild build, EventSender events, RepaintHandle repaint,
                          PreviewPipeline pipeline);

}  // namespace app
