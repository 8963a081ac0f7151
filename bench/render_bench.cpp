// Opens a generated 200-page document and renders every page at 100 dpi,
// next to `pdftoppm -r 100` on the same file, and prints the ratio (ours /
// pdftoppm; below 1 is faster). Best of three runs each.
// Then the page-image export of the first 50 pages of R's reference manual
// at 150 dpi to PNG next to `mutool draw` doing the same (medians of three),
// with the pictures' total size.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/document_ops.h"
#include "engine/page_images.h"
#include "pdfium/pdfium_api.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

util::TestPdfDocument sample_document() {
  util::TestPdfDocument doc = util::numbered_test_pages(200, 595, 842);
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    auto& page = doc.pages[i];
    for (int line = 0; line < 40; ++line)
      page.texts.push_back(
          {60, 740.0f - line * 16, 11,
           "Line " + std::to_string(line) + " of a page of ordinary report text."});
    page.rects.push_back({60, 60, 200, 80, 0.9f, 0.5f, 0.1f});
    page.rects.push_back({300, 60, 200, 80, 0.1f, 0.4f, 0.8f});
    // i % 4 == 1 picks pages 1, 5, 9 and so on, 50 of the 200, so the renderer also handles pages
    // turned by 90 degrees.
    if (i % 4 == 1) page.rotate = 90;
  }
  return doc;
}

// The timing covers opening as well as rendering, since pdftoppm also pays to open the file. Any
// open or render failure ends the process with status 1 instead of returning a partial time.
double render_all(const fs::path& file) {
  const auto start = Clock::now();
  auto doc = engine::open_pdf_file(file);
  if (!doc) {
    std::fprintf(stderr, "open failed: %s\n", doc.error().text.c_str());
    std::exit(1);
  }
  const uint32_t n = engine::page_count(*doc);
  for (uint32_t i = 0; i < n; ++i) {
    engine::PixelSize px =
        engine::render_size_for(engine::page_size(*doc, static_cast<int>(i)), 100);
    auto bm = engine::render_page_bitmap(*doc, static_cast<int>(i), px.width, px.height);
    if (!bm) {
      std::fprintf(stderr, "render failed: %s\n", bm.error().text.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only the pdftoppm run is timed. The output folder is emptied and made again after the clock
// stops, so cleanup stays out of the figure and each round starts with an empty folder.
double run_pdftoppm(const fs::path& file, const fs::path& out_dir) {
  platform::SpawnOptions o;
  o.argv = {"pdftoppm", "-r", "100", file.string(), (out_dir / "p").string()};
  const auto start = Clock::now();
  auto r = platform::run(o);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r || !r->status.exited || r->status.code != 0) {
    std::fprintf(stderr, "pdftoppm failed\n");
    std::exit(1);
  }
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  return seconds;
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-bench");
  // Engine calls below depend on the PDFium binding. If it fails to load, the bench stops with its
  // error text.
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) {
    std::fprintf(stderr, "%s\n", binding.error().text.c_str());
    return 1;
  }

  const fs::path file = dir / "bench.pdf";
  {
    const std::string pdf = util::write_test_pdf(sample_document());
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
  }
  // pdftoppm must write its pictures somewhere: memory-backed when we can,
  // so the comparison is about rendering rather than the disk.
  char shm_tmpl[] = "/dev/shm/quorvel-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and returns null when /dev/shm cannot be used; the
  // pictures then go to a folder under dir on disk.
  const char* shm = mkdtemp(shm_tmpl);
  const fs::path out_dir = shm ? fs::path(shm) : dir / "ppm";
  fs::create_directories(out_dir);

  // Starting both at 1e9 seconds lets the first round's time always win std::min, leaving the best
  // of three. The two tools alternate within each round.
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, render_all(file));
    theirs = std::min(theirs, run_pdftoppm(file, out_dir));
  }
  std::printf("open + render 200 pages at 100 dpi: %.3f s\n", ours);
  std::printf("pdftoppm -r 100 on the same file:    %.3f s\n", theirs);
  // For example, 2.0 s against 4.0 s prints 0.50, meaning ours took half the time.
  std::printf("ratio (ours / pdftoppm): %.2f\n", ours / theirs);

  const fs::path cut = bench::manual_cut(dir, 50);
  const fs::path png_ours = out_dir / "ours", png_mutool = out_dir / "mutool";
  uintmax_t bytes_ours = 0, bytes_mutool = 0;
  // Sums file sizes at the folder's top level only, without descending into subfolders.
  auto folder_bytes = [](const fs::path& f) {
    uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(f)) total += e.file_size();
    return total;
  };
  // Each closure clears its own folder before running, so the byte counts come from that run
  // alone. After median_pair the totals hold the last run's sizes.
  auto [export_s, mutool_s] = bench::median_pair(
      3,
      [&] {
        fs::remove_all(png_ours);
        fs::create_directories(png_ours);
        double s = bench::seconds_of([&] {
          auto r = engine::export_page_images(cut, png_ours, "p", 0, 150);
          if (!r) {
            std::fprintf(stderr, "export failed: %s\n", r.error().text.c_str());
            std::exit(1);
          }
        });
        bytes_ours = folder_bytes(png_ours);
        return s;
      },
      [&] {
        fs::remove_all(png_mutool);
        fs::create_directories(png_mutool);
        double s = bench::run_tool({"mutool", "draw", "-q", "-r", "150", "-o",
                                    (png_mutool / "p%d.png").string(), cut.string()});
        bytes_mutool = folder_bytes(png_mutool);
        return s;
      });
  bench::print_row("export 50 pages at 150 dpi to PNG", export_s, "mutool draw", mutool_s);
  std::printf("  PNG bytes: ours %ju, mutool %ju\n", bytes_ours, bytes_mutool);
  // out_dir may lie under /dev/shm, outside dir, so it needs its own removal.
  fs::remove_all(dir);
  fs::remove_all(out_dir);
  return 0;
}
