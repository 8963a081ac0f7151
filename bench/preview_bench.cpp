// The output preview of R's reference manual (2,415 pages) with a tiled
// watermark: from the request to its first page drawn, next to the window's
// own first page of the same file (open and draw page 1), medians of three
// in one run.
#include <cstdio>
#include <filesystem>

#include "app/page_view/preview_job.h"
#include "bench_support.h"
#include "engine/document_ops.h"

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
  const app::PreviewPipeline pipeline = app::engine_preview_pipeline();
  auto [preview, own] = bench::median_pair(
      3,
      [&] {
        fs::path written;
        const double s = bench::seconds_of([&] {
          auto ready = app::build_preview(build, pipeline);
          const auto* file = ready ? std::get_if<app::PreviewFile>(&ready->result) : nullptr;
          if (!file) {
            std::fprintf(stderr, "preview failed\n");
            std::exit(1);
          }
          written = file->path;
          draw_first_page(written);
        });
        fs::remove(written);
        return s;
      },
      [&] { return bench::seconds_of([&] { draw_first_page(manual); }); });
  bench::print_row("output preview, 2,415 pages with a watermark, first page", preview,
                   "the window's own first page", own);
  fs::remove_all(dir);
  return 0;
}
