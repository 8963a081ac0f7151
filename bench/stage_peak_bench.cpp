// One output mode on one file, in this process, for /usr/bin/time -v to
// report its peak memory (the file's own, or a qpdf child's):
//
//   bench_stage_peak <gray|nobg|nup|crop|split|plain|text|letterhead=<pdf>> <pdf> [out.pdf]
//
// It prints the result (the saved path or the message) and the wall time.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "pdfium/pdfium_api.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s <gray|nobg|nup|crop|split|plain|text|letterhead=<pdf>> <pdf> [out.pdf]\n",
        argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path pdf = fs::absolute(argv[2]);
  const fs::path dir = bench::make_bench_dir("stage-peak");
  const fs::path out = argc > 3 ? fs::absolute(argv[3]) : dir / "out.pdf";
  uint32_t n = 0;
  {
    auto doc = engine::open_pdf_file(pdf);
    if (!doc) {
      std::fprintf(stderr, "open: %s\n", doc.error().text.c_str());
      return 1;
    }
    n = engine::page_count(doc.value());
    // "text": what PDFium reads of each page.
    if (mode == "text") {
      for (uint32_t p = 0; p < n; ++p)
        std::printf("page %u: %s\n", p + 1, engine::page_text(doc.value(), p).c_str());
      return 0;
    }
  }
  std::vector<config::PageRef> pages;
  for (uint32_t p = 0; p < n; ++p) pages.push_back({pdf, p, 0});
  // "split": the pages in another order go through qpdf's page assembly.
  if (mode == "split" && n > 1) std::swap(pages.front(), pages.back());
  config::OutputOptions o;
  if (mode == "gray") o.gray = true;
  if (mode == "nobg") o.nobg = true;
  // "letterhead=<pdf>": that file under every page.
  if (mode.rfind("letterhead=", 0) == 0) {
    o.paper_on = true;
    o.paper = mode.substr(11);
  }
  if (mode == "nup") o.nup = 2;
  if (mode == "crop") {
    o.crop_on = true;
    o.crop_l = 10, o.crop_t = 10, o.crop_w = 80, o.crop_h = 80;
  }
  const auto start = bench::Clock::now();
  auto r = engine::run_output_pipeline_plain(pages, o, out);
  const double s = std::chrono::duration<double>(bench::Clock::now() - start).count();
  if (r)
    std::printf("OK %s (%.2f s)\n", r.value().c_str(), s);
  else
    std::printf("E: %s (%.2f s)\n", r.error().text.c_str(), s);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r ? 0 : 1;
}
