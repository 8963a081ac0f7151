// Overlays on long documents: the output pipeline with a tiled watermark and
// page numbers next to the same run without overlays, for 250, 500 and
// 1,000 pages. Prints the time and the output size of each, and what the
// overlays add per page; the cost should grow linearly with the pages, and
// the tiled watermark's copies refer to one stored outline.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/output_pipeline.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double timed_run(const std::vector<config::PageRef>& pages, const config::OutputOptions& o,
                 const fs::path& out) {
  const auto start = Clock::now();
  auto r = engine::run_output_pipeline_plain(pages, o, out);
  if (!r) {
    std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorvel-overlay-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  setenv("ZEDID_HOME", (dir / "home").c_str(), 1);
  util::reload_env();
  platform::ignore_sigpipe();

  config::OutputOptions plain;
  config::OutputOptions marked;
  marked.wm_on = true;
  marked.wm_tile = true;  // "機密文件", 60 pt, 45 degrees, 20 %
  marked.num_on = true;   // "{頁}／{總}" centred at the bottom
  marked.size = 0;        // no compression: the overlays' own size shows

  std::printf("%6s  %10s %10s  %10s %10s  %9s %9s\n", "pages", "plain s", "plain KB",
              "overlay s", "overlay KB", "ms/page", "B/page");
  for (int count : {250, 500, 1000}) {
    const fs::path src = dir / ("src" + std::to_string(count) + ".pdf");
    std::ofstream(src, std::ios::binary)
        << util::write_test_pdf(util::numbered_test_pages(count, 595, 842));
    std::vector<config::PageRef> pages;
    for (int p = 0; p < count; ++p) pages.push_back({src, static_cast<uint64_t>(p), 0});
    const fs::path out_plain = dir / "plain.pdf", out_marked = dir / "marked.pdf";
    const double t_plain = timed_run(pages, plain, out_plain);
    const double t_marked = timed_run(pages, marked, out_marked);
    const double s_plain = static_cast<double>(fs::file_size(out_plain));
    const double s_marked = static_cast<double>(fs::file_size(out_marked));
    std::printf("%6d  %10.3f %10.1f  %10.3f %10.1f  %9.2f %9.0f\n", count, t_plain,
                s_plain / 1024, t_marked, s_marked / 1024, 1000 * (t_marked - t_plain) / count,
                (s_marked - s_plain) / count);
  }
  fs::remove_all(dir);
  return 0;
}
