/*
 * Builds the output preview on a worker thread. build_preview_thread first waits its turn among
 * the running builds and holds its source documents in hand. It then sends a quick head of the
 * first pages, when the pipeline gives one, and after it the whole, each as a PreviewReady event
 * followed by a repaint. engine_preview_pipeline wires the engine into a PreviewPipeline, whose
 * calls each return a value or error text. A build is stale once the shared newest_job counter no
 * longer equals its job_no; it then returns nothing before running the pipeline. A static
 * RunningBuilds list, guarded by its mutex and condition variable, allows at most two builds at
 * once.
 */
#include "app/page_view/preview_job.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "app/documents_in_hand.h"
#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/preview_head.h"
#include "util/data_folder.h"
#include "util/result.h"

namespace app {

namespace {

// The output pages a long preview shows before the whole is built.
constexpr uint32_t kPreviewHeadPages = 6;

}  // namespace

PreviewPipeline engine_preview_pipeline() {
  PreviewPipeline p;
  p.new_work_pdf = [] { return util::new_work_file_path("pdf"); };
  p.run =
      [](const PreviewRequest& r,
         const std::filesystem::path& target) -> std::variant<std::filesystem::path, std::string> {
    // The pipeline may write under another name than target, so the returned path is the one used
    // from here on.
    auto written = engine::run_output_pipeline_plain(r.pages, r.options, target);
    if (!written) return written.error().text;
    // The preview holds the document's content: only the user may read it.
    std::error_code ec;
    // The error_code overload keeps a failed permission change from throwing, and the file is
    // still returned.
    std::filesystem::permissions(
        *written, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    return *written;
  };
  p.run_head = [](const PreviewRequest& r, const std::filesystem::path& target)
      -> std::optional<std::variant<std::filesystem::path, std::string>> {
    // No head pages means no head build, and only the whole is made.
    auto head = engine::preview_head_pages(r.pages, r.options, kPreviewHeadPages);
    if (!head) return std::nullopt;
    auto written = engine::run_preview_head(*head, r.options, target);
    if (!written) return std::nullopt;  // the whole says what is wrong
    std::error_code ec;
    std::filesystem::permissions(
        *written, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    return *written;
  };
  // Opening the written file is what proves it readable; the open error's text is passed on.
  p.count_pages = [](const std::filesystem::path& path) -> std::variant<uint64_t, std::string> {
    auto doc = engine::open_pdf_file(path);
    if (!doc) return doc.error().text;
    return uint64_t(engine::page_count(*doc));
  };
  return p;
}

std::optional<PreviewReady> build_preview(const PreviewBuild& b, const PreviewPipeline& p) {
  // Example: job 3 while the newest is 5 returns nothing and reports nothing. A build with no
  // shared counter is never stale.
  if (b.newest_job && b.newest_job->load() != b.job_no) return std::nullopt;
  // The empty text is only a placeholder; every path below overwrites result.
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

std::optional<PreviewReady> build_preview_head(const PreviewBuild& b, const PreviewPipeline& p) {
  // With run_head unset, or the build already stale, no head is tried and the caller goes on to
  // the whole.
  if (!p.run_head || (b.newest_job && b.newest_job->load() != b.job_no)) return std::nullopt;
  const std::filesystem::path target = p.new_work_pdf();
  auto written = p.run_head(b.request, target);
  // A failed head is removed and not reported; the whole build that follows reports any error.
  if (!written || std::holds_alternative<std::string>(*written)) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return std::nullopt;
  }
  const auto& path = std::get<std::filesystem::path>(*written);
  auto count = p.count_pages(path);
  if (std::holds_alternative<std::string>(count)) {
    std::error_code ec;
    // The path that was written is removed, which can differ from target.
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  // It carries the same job_no as the whole that follows it.
  return PreviewReady{b.job_no, PreviewFile{path, std::get<uint64_t>(count)}};
}

namespace {

// The builds running now, by job number. A build stale before it runs is
// skipped; a current one does not wait behind a stale one that still runs
// (a long document can take a minute), but at most two run at once, so edits
// never pile up pipelines.
struct RunningBuilds {
  std::mutex mutex;
  std::condition_variable changed;
  // Job numbers of the builds past the wait and not yet finished.
  std::vector<uint64_t> jobs;
};

constexpr size_t kMaxRunningBuilds = 2;

bool is_stale(const PreviewBuild& b) { return b.newest_job && b.newest_job->load() != b.job_no; }

}  // namespace

void build_preview_thread(PreviewBuild build, EventSender events, RepaintHandle repaint,
                          PreviewPipeline pipeline) {
  // One list shared by every build thread in the process.
  static RunningBuilds running;
  {
    std::unique_lock lock(running.mutex);
    // A stale build passes at once so that it can leave. Any other build waits while two run, or
    // while a build with the newest number already runs. Example: with 4 and 5 running, build 6
    // waits until one of them leaves.
    running.changed.wait(lock, [&] {
      if (is_stale(build)) return true;
      if (running.jobs.size() >= kMaxRunningBuilds) return false;
      return std::none_of(running.jobs.begin(), running.jobs.end(), [&](uint64_t job) {
        // Without a shared counter every running job matches, so such builds run one at a time.
        return !build.newest_job || job == build.newest_job->load();
      });
    });
    // Staleness is checked again after the wait, because a newer edit may have come in while this
    // build waited.
    if (is_stale(build)) {
      lock.unlock();
      repaint.request();
      return;
    }
    // It is registered before the lock drops, so other waiters count it.
    running.jobs.push_back(build.job_no);
  }
  struct Leave {
    RunningBuilds& running;
    uint64_t job;
    // Runs on every exit from the function, so a finished or throwing build always frees its place
    // and wakes the waiters.
    ~Leave() {
      {
        std::lock_guard lock(running.mutex);
        auto it = std::find(running.jobs.begin(), running.jobs.end(), job);
        if (it != running.jobs.end()) running.jobs.erase(it);
      }
      running.changed.notify_all();
    }
  } leave{running, build.job_no};
  // Its documents are in hand while it builds; what it makes stands for them.
  std::vector<fs::path> sources;
  // Removes duplicate source paths and keeps the first-seen order: pages from a, b, a give {a, b}.
  for (const PageRef& p : build.request.pages)
    if (std::find(sources.begin(), sources.end(), p.source_path) == sources.end())
      sources.push_back(p.source_path);
  // Held until the function returns, across both the head build and the whole build.
  const InHandScope in_hand(sources, build.request.options.doc_label);
  auto made = [&](const PreviewReady& r) {
    // Only a written file is recorded against its sources; error text is not.
    if (const auto* file = std::get_if<PreviewFile>(&r.result)) note_made_from(file->path, sources);
  };
  // The head comes first, so the first pages arrive before a long whole is done.
  if (auto head = build_preview_head(build, pipeline)) {
    made(*head);
    events.send(std::move(*head));
    repaint.request();
  }
  // This can still return nothing if a newer job came in while the head was built.
  if (auto ready = build_preview(build, pipeline)) {
    made(*ready);
    events.send(std::move(*ready));
  }
  // A repaint is asked for even when neither build sent a result.
  repaint.request();
}

}  // namespace app
