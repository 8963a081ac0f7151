#include "app/page_view/preview_job.h"

#include <mutex>
#include <system_error>

#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "util/data_folder.h"

namespace app {

PreviewPipeline engine_preview_pipeline() {
  PreviewPipeline p;
  p.new_work_pdf = [] { return util::new_work_file_path("pdf"); };
  p.run = [](const PreviewRequest& r,
             const std::filesystem::path& target) -> std::variant<std::filesystem::path, std::string> {
    auto written = engine::run_output_pipeline_plain(r.pages, r.options, target);
    if (!written) return written.error().text;
    // The preview holds the document's content: only the user may read it.
    std::error_code ec;
    std::filesystem::permissions(*written,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    return *written;
  };
  p.count_pages = [](const std::filesystem::path& path) -> std::variant<uint64_t, std::string> {
    auto doc = engine::open_pdf_file(path);
    if (!doc) return doc.error().text;
    return uint64_t(engine::page_count(*doc));
  };
  return p;
}

std::optional<PreviewReady> build_preview(const PreviewBuild& b, const PreviewPipeline& p) {
  if (b.newest_job && b.newest_job->load() != b.job_no) return std::nullopt;
  PreviewReady ready{b.job_no, std::string()};
  auto written = p.run(b.request, p.new_work_pdf());
  if (auto* error = std::get_if<std::string>(&written)) {
    ready.result = *error;
    return ready;
  }
  const auto& path = std::get<std::filesystem::path>(written);
  auto count = p.count_pages(path);
  if (auto* error = std::get_if<std::string>(&count)) {
    ready.result = *error;  // the file stays until the start-up clean-up
  } else {
    ready.result = PreviewFile{path, std::get<uint64_t>(count)};
  }
  return ready;
}

void build_preview_thread(PreviewBuild build, EventSender events, RepaintHandle repaint,
                          PreviewPipeline pipeline) {
  // One build at a time: a build that waited behind a slow one finds out
  // only then whether it is still wanted.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  if (auto ready = build_preview(build, pipeline)) events.send(std::move(*ready));
  repaint.request();
}

}  // namespace app
