// Overlays and grayscale on long documents: R's reference manual (Debian's
// r-doc-pdf) and its first N pages cut by qpdf, through the output pipeline,
// next to the tool a user would pick for the same work:
//   watermark          qpdf --overlay wm.pdf --from= --repeat=1
//   page numbers       (no command-line peer; compared with the watermark)
//   grayscale          Ghostscript pdfwrite, ColorConversionStrategy=Gray
// and the output sizes against the input. Medians of three runs (one run
// from 1,000 pages on). Page counts may be given as arguments (0 = all);
// the default is 100 500 1000 0. Ours runs in this process, the peers as
// whole processes. QUORVEL_BENCH_RUNS=N sets the number of runs of every
// row. QUORVEL_BENCH_GRAY_MAX=N limits the grayscale rows to
// cuts of at most N pages (the slow rows of an old build), 0 skips them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

void pipeline(const fs::path& src, const config::OutputOptions& o, const fs::path& out) {
  auto doc = engine::open_pdf_file(src);
  if (!doc) {
    std::fprintf(stderr, "open failed: %s\n", doc.error().text.c_str());
    std::exit(1);
  }
  const uint32_t n = engine::page_count(doc.value());
  std::vector<config::PageRef> pages;
  for (uint32_t p = 0; p < n; ++p) pages.push_back({src, p, 0});
  auto r = engine::run_output_pipeline_plain(pages, o, out);
  if (!r) {
    std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
    std::exit(1);
  }
}

double kb(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / 1024; }

std::string label(int count) { return count == 0 ? "2,415 (all)" : std::to_string(count); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::make_bench_dir("quorvel-overlay-bench");
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {100, 500, 1000, 0};

  config::OutputOptions watermark;
  watermark.wm_on = true;  // "機密文件", 60 pt, 45 degrees, 20 %, one copy per page
  config::OutputOptions numbers;
  numbers.num_on = true;  // "{頁}／{總}" centred at the bottom
  config::OutputOptions gray;
  gray.gray = true;

  // The peer's overlay: the same watermark on one A4 page of its own.
  const fs::path blank = dir / "blank.pdf", wm_page = dir / "wm.pdf";
  std::ofstream(blank, std::ios::binary)
      << util::write_test_pdf(util::numbered_test_pages(1, 595, 842));
  pipeline(blank, watermark, wm_page);

  const fs::path out = dir / "out.pdf", peer_out = dir / "peer.pdf";
  std::printf("| work | ours | peer | ratio |\n|---|---|---|---|\n");
  for (int count : counts) {
    const fs::path src = bench::manual_cut(dir, count);
    const char* runs_env = std::getenv("QUORVEL_BENCH_RUNS");
    const int runs = runs_env                     ? std::max(1, std::atoi(runs_env))
                     : count != 0 && count <= 500 ? 3
                                                  : 1;
    auto [wm_s, qpdf_s] = bench::median_pair(
        runs, [&] { return bench::seconds_of([&] { pipeline(src, watermark, out); }); },
        [&] {
          return bench::run_tool({"qpdf", src.string(), "--overlay", wm_page.string(),
                                  "--from=", "--repeat=1", "--", peer_out.string()});
        });
    bench::print_row("watermark, " + label(count) + " pages", wm_s, "qpdf --overlay", qpdf_s);
    std::printf("|   sizes: in %.0f KB, ours %.0f KB, qpdf --overlay %.0f KB | | | |\n", kb(src),
                kb(out), kb(peer_out));

    auto [num_s, none] = bench::median_pair(
        runs, [&] { return bench::seconds_of([&] { pipeline(src, numbers, out); }); }, {});
    (void)none;
    std::printf("| page numbers, %s pages | %.3f s | (no CLI peer) | %.2f× our watermark |\n",
                label(count).c_str(), num_s, num_s / wm_s);
    std::printf("|   sizes: in %.0f KB, ours %.0f KB | | | |\n", kb(src), kb(out));

    if (const char* max = std::getenv("QUORVEL_BENCH_GRAY_MAX"))
      if (count == 0 || count > std::atoi(max)) continue;
    auto [gray_s, gs_s] = bench::median_pair(
        runs, [&] { return bench::seconds_of([&] { pipeline(src, gray, out); }); },
        [&] {
          return bench::run_tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                  "-sDEVICE=pdfwrite", "-sColorConversionStrategy=Gray",
                                  "-dProcessColorModel=/DeviceGray",
                                  "-sOutputFile=" + peer_out.string(), src.string()});
        });
    bench::print_row("grayscale, " + label(count) + " pages", gray_s, "gs Gray", gs_s);
    std::printf("|   sizes: in %.0f KB, ours %.0f KB, gs Gray %.0f KB | | | |\n", kb(src), kb(out),
                kb(peer_out));
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
