// The output pipeline next to the qpdf command line doing the same work on
// the same generated inputs, printing the ratio (pipeline / qpdf alone; qpdf
// is the floor, since the pipeline runs it). Best of three runs each:
//   merge of 100 files of 10 pages; every other page of 1,000 pages;
//   AES-256 encryption of 1,000 pages.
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

void write(const fs::path& path, const util::TestPdfDocument& doc) {
  std::ofstream(path, std::ios::binary) << util::write_test_pdf(doc);
}

double best_of_three(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void run_qpdf(const std::vector<std::string>& args) {
  platform::SpawnOptions o;
  o.argv = {"qpdf"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = platform::run(o);
  if (!r || !r->status.exited || (r->status.code != 0 && r->status.code != 3)) {
    std::fprintf(stderr, "qpdf failed\n");
    std::exit(1);
  }
}

void run_pipeline(const std::vector<config::PageRef>& pages, const config::OutputOptions& o,
                  const fs::path& out) {
  auto r = engine::run_output_pipeline_plain(pages, o, out);
  if (!r) {
    std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
    std::exit(1);
  }
}

void report(const char* name, double pipeline, double qpdf) {
  std::printf("%-34s pipeline %7.3f s   qpdf %7.3f s   ratio %.2f\n", name, pipeline, qpdf,
              pipeline / qpdf);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorvel-pipeline-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  setenv("ZEDID_HOME", (dir / "home").c_str(), 1);
  util::reload_env();
  platform::ignore_sigpipe();
  const fs::path out = dir / "out.pdf";

  // Merge of 100 files of 10 pages.
  std::vector<fs::path> parts;
  std::vector<config::PageRef> merged;
  std::vector<std::string> merge_args;
  for (int f = 0; f < 100; ++f) {
    parts.push_back(dir / ("part" + std::to_string(f) + ".pdf"));
    write(parts.back(), util::numbered_test_pages(10, 595, 842));
    for (uint64_t p = 0; p < 10; ++p) merged.push_back({parts.back(), p, 0});
  }
  merge_args = {parts.front().string(), "--pages"};
  for (const auto& p : parts) merge_args.insert(merge_args.end(), {p.string(), "1-10"});
  merge_args.insert(merge_args.end(), {"--", out.string()});
  config::OutputOptions plain;
  double p1 = best_of_three([&] { run_pipeline(merged, plain, out); });
  double q1 = best_of_three([&] { run_qpdf(merge_args); });
  report("merge 100 files x 10 pages", p1, q1);

  // Every other page of 1,000 pages.
  const fs::path big = dir / "big.pdf";
  write(big, util::numbered_test_pages(1000, 595, 842));
  std::vector<config::PageRef> odd;
  std::string list;
  for (uint64_t p = 0; p < 1000; p += 2) {
    odd.push_back({big, p, 0});
    list += (list.empty() ? "" : ",") + std::to_string(p + 1);
  }
  double p2 = best_of_three([&] { run_pipeline(odd, plain, out); });
  double q2 = best_of_three(
      [&] { run_qpdf({big.string(), "--pages", big.string(), list, "--", out.string()}); });
  report("every other page of 1,000", p2, q2);

  // AES-256 encryption of 1,000 pages.
  std::vector<config::PageRef> all;
  for (uint64_t p = 0; p < 1000; ++p) all.push_back({big, p, 0});
  config::OutputOptions locked;
  locked.pw_on = true;
  locked.open_pw = "bench-pw";
  double p3 = best_of_three([&] { run_pipeline(all, locked, out); });
  double q3 = best_of_three([&] {
    run_qpdf({big.string(), "--encrypt", "bench-pw", "owner-pw", "256", "--modify=none", "--",
              out.string()});
  });
  report("AES-256 of 1,000 pages", p3, q3);

  fs::remove_all(dir);
  return 0;
}
