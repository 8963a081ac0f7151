// Opens a generated 200-page document and renders every page at 100 dpi,
// next to `pdftoppm -r 100` on the same file, and prints the ratio (ours /
// pdftoppm; below 1 is faster). Best of three runs each.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/document_ops.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

util::TestPdfDocument sample_document() {
  util::TestPdfDocument doc = util::numbered_test_pages(200, 595, 842);
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    auto& page = doc.pages[i];
    for (int line = 0; line < 40; ++line)
      page.texts.push_back({60, 740.0f - line * 16, 11,
                            "Line " + std::to_string(line) + " of a page of ordinary report text."});
    page.rects.push_back({60, 60, 200, 80, 0.9f, 0.5f, 0.1f});
    page.rects.push_back({300, 60, 200, 80, 0.1f, 0.4f, 0.8f});
    if (i % 4 == 1) page.rotate = 90;
  }
  return doc;
}

double render_all(const fs::path& file) {
  const auto start = Clock::now();
  auto doc = engine::open_pdf_file(file);
  if (!doc) {
    std::fprintf(stderr, "open failed: %s\n", doc.error().text.c_str());
    std::exit(1);
  }
  const uint32_t n = engine::page_count(*doc);
  for (uint32_t i = 0; i < n; ++i) {
    engine::PixelSize px = engine::render_size_for(engine::page_size(*doc, static_cast<int>(i)), 100);
    auto bm = engine::render_page_bitmap(*doc, static_cast<int>(i), px.width, px.height);
    if (!bm) {
      std::fprintf(stderr, "render failed: %s\n", bm.error().text.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  char tmpl[] = "/tmp/quorvel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  setenv("ZEDID_HOME", (dir / "home").c_str(), 1);
  util::reload_env();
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
  const char* shm = mkdtemp(shm_tmpl);
  const fs::path out_dir = shm ? fs::path(shm) : dir / "ppm";
  fs::create_directories(out_dir);

  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, render_all(file));
    theirs = std::min(theirs, run_pdftoppm(file, out_dir));
  }
  std::printf("open + render 200 pages at 100 dpi: %.3f s\n", ours);
  std::printf("pdftoppm -r 100 on the same file:    %.3f s\n", theirs);
  std::printf("ratio (ours / pdftoppm): %.2f\n", ours / theirs);
  fs::remove_all(dir);
  fs::remove_all(out_dir);
  return 0;
}
