// The window's split save job ("every 10 pages") on the first 1,000 pages of
// R's reference manual without its bookmarks, the same pages with them, and
// all 2,415 pages (with bookmarks), each next to `qpdf --split-pages=10` on
// the same file, medians of three in one run.
// QUORVEL_BENCH_OLD=1 adds one run of the part-by-part way (the whole
// pipeline per part) on 1,000 pages for the before figure.
// QUORVEL_BENCH_HEAP_MB=500 makes this process the window's size first.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/output/output_jobs.h"
#include "bench_support.h"
#include "engine/document_ops.h"

namespace fs = std::filesystem;

namespace {

// The first n pages of the manual with its catalog, bookmarks and link
// targets kept (those pointing at later pages lose their target).
fs::path manual_cut_with_bookmarks(const fs::path& dir, int n) {
  const fs::path manual = bench::manual_path();
  const fs::path out = dir / ("manual-marked-" + std::to_string(n) + ".pdf");
  bench::run_tool(
      {"qpdf", manual.string(), "--pages", ".", "1-" + std::to_string(n), "--", out.string()});
  return out;
}

app::SaveJob split_job(const fs::path& pdf, const fs::path& folder) {
  app::SaveJob job;
  app::DocumentToSave doc;
  doc.name = "manual";
  auto opened = engine::open_pdf_file(pdf);
  if (!opened) std::exit(1);
  for (uint32_t p = 0; p < engine::page_count(opened.value()); ++p)
    doc.pages.push_back({pdf, p, 0});
  job.documents.push_back(std::move(doc));
  job.folder = folder;
  job.split = 1;
  job.split_n = 10;
  return job;
}

double save(const app::SaveJob& job, const app::OutputEngine& engine) {
  std::error_code ec;
  fs::remove_all(job.folder, ec);
  fs::create_directories(job.folder);
  return bench::seconds_of([&] {
    auto done = app::run_save_documents(job, engine);
    if (!done.ok) {
      std::fprintf(stderr, "split failed: %s\n", done.message.c_str());
      std::exit(1);
    }
  });
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-split-bench");
  const app::OutputEngine engine = app::real_output_engine();
  app::OutputEngine part_by_part = engine;
  part_by_part.run_split = nullptr;
  const bool old = std::getenv("QUORVEL_BENCH_OLD") != nullptr;
  const std::vector<char> heap = bench::resident_heap(bench::heap_mb_from_env(0));
  struct Row {
    fs::path pdf;
    std::string label;
    bool old_way;
  };
  const std::vector<Row> rows = {
      {bench::manual_cut(dir, 1000), "1,000 pages without bookmarks", old},
      {manual_cut_with_bookmarks(dir, 1000), "1,000 pages with bookmarks", false},
      {bench::manual_cut(dir, 0), "2,415 pages with bookmarks", false},
  };
  for (const Row& row : rows) {
    const app::SaveJob job = split_job(row.pdf, dir / "parts");
    const fs::path peer_dir = dir / "peer";
    auto [ours, peer] = bench::median_pair(
        3, [&] { return save(job, engine); },
        [&] {
          std::error_code ec;
          fs::remove_all(peer_dir, ec);
          fs::create_directories(peer_dir);
          return bench::run_tool(
              {"qpdf", row.pdf.string(), "--split-pages=10", (peer_dir / "part-%d.pdf").string()});
        });
    bench::print_row("split every 10 pages, " + row.label + " (save job)", ours,
                     "qpdf --split-pages=10", peer);
    if (row.old_way)
      bench::print_row("the same, part by part (before)", save(job, part_by_part),
                       "qpdf --split-pages=10", peer);
  }
  fs::remove_all(dir);
  return 0;
}
