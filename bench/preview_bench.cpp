// The output preview of R's reference manual (2,415 pages) with a tiled
// watermark and page numbers: from the request to its first page drawn (the
// head of the preview, built first) and to the whole preview, next to the
// window's own first page of the same file (open and draw page 1), medians
// of three in one run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/page_view/page_view_state.h"
#include "app/page_view/preview_job.h"
#include "app/ui_event.h"
#include "bench_support.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "util/result.h"

namespace fs = std::filesystem;

namespace {

void draw_first_page(const fs::path& pdf) {
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) std::exit(1);
  const auto size = engine::page_size(doc.value(), 0);
  const auto bitmap = engine::render_page_bitmap(doc.value(), 0, static_cast<int32_t>(size.width),
                                                 static_cast<int32_t>(size.height));
  if (!bitmap) std::exit(1);
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-preview-bench");
  const fs::path manual = bench::manual_path();
  app::PreviewBuild build;
  build.job_no = 1;
  {
    auto doc = engine::open_pdf_file(manual);
    if (!doc) return 1;
    for (uint32_t p = 0; p < engine::page_count(doc.value()); ++p)
      build.request.pages.push_back({manual, p, 0});
  }
  build.request.options.wm_on = true;
  build.request.options.wm_text = "機密 DRAFT";
  build.request.options.wm_tile = true;
  build.request.options.num_on = true;  // "{頁}／{總}": counts to the whole
  build.request.options.doc_label = "manual";
  const app::PreviewPipeline pipeline = app::engine_preview_pipeline();
  // As the preview thread does: the head first (when the document is long),
  // then the whole; the first page drawn from whichever comes first.
  double whole_s = 0;
  std::vector<double> wholes;
  auto [first, own] = bench::median_pair(
      3,
      [&] {
        fs::path head_file, whole_file;
        double first_s = 0;
        const auto start = bench::Clock::now();
        if (auto head = app::build_preview_head(build, pipeline)) {
          head_file = std::get<app::PreviewFile>(head->result).path;
          draw_first_page(head_file);
          first_s = std::chrono::duration<double>(bench::Clock::now() - start).count();
        }
        auto ready = app::build_preview(build, pipeline);
        const auto* file = ready ? std::get_if<app::PreviewFile>(&ready->result) : nullptr;
        if (!file) {
          std::fprintf(stderr, "preview failed\n");
          std::exit(1);
        }
        whole_file = file->path;
        draw_first_page(whole_file);
        const double s = std::chrono::duration<double>(bench::Clock::now() - start).count();
        wholes.push_back(s);
        if (first_s == 0) first_s = s;
        fs::remove(head_file);
        fs::remove(whole_file);
        return first_s;
      },
      [&] { return bench::seconds_of([&] { draw_first_page(manual); }); });
  std::sort(wholes.begin(), wholes.end());
  whole_s = wholes[wholes.size() / 2];
  bench::print_row("output preview, 2,415 pages with a watermark, first page shown", first,
                   "the window's own first page", own);
  bench::print_row("the same, the whole preview", whole_s, "the window's own first page", own);
  fs::remove_all(dir);
  return 0;
}
