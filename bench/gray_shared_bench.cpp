// Grayscale of pages that share their content streams (a document printed
// twice: the manual's first 200 pages, then the same 200 again, as qpdf
// makes it), 400 pages, next to Ghostscript's gray conversion of the same
// file, medians of three in one run. QUORVEL_BENCH_LONG=1 adds 10,000 pages
// (the manual four times and 340 pages more), one run each.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "engine/output_pipeline.h"

namespace fs = std::filesystem;

namespace {

fs::path printed_again(const fs::path& dir, const std::vector<std::pair<int, int>>& runs,
                       const std::string& name) {
  const fs::path manual = bench::manual_path();
  const fs::path out = dir / name;
  std::vector<std::string> args = {"qpdf", "--empty", "--pages"};
  for (const auto& [from, to] : runs)
    args.insert(args.end(), {manual.string(), std::to_string(from) + "-" + std::to_string(to)});
  args.insert(args.end(), {"--", out.string()});
  bench::run_tool(args);
  return out;
}

double ours(const fs::path& in, int pages, const fs::path& out) {
  std::vector<config::PageRef> all;
  for (int p = 0; p < pages; ++p) all.push_back({in, static_cast<uint64_t>(p), 0});
  config::OutputOptions gray;
  gray.gray = true;
  return bench::seconds_of([&] {
    fs::remove(out);
    auto r = engine::run_output_pipeline_plain(all, gray, out);
    if (!r) {
      std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
      std::exit(1);
    }
  });
}

double ghostscript(const fs::path& in, const fs::path& out) {
  return bench::run_tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                          "-sColorConversionStrategy=Gray", "-dProcessColorModel=/DeviceGray", "-o",
                          out.string(), in.string()});
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-gray-shared-bench");
  const fs::path out = dir / "out.pdf", peer = dir / "peer.pdf";
  const fs::path twice = printed_again(dir, {{1, 200}, {1, 200}}, "twice.pdf");
  auto [a, b] = bench::median_pair(
      3, [&] { return ours(twice, 400, out); }, [&] { return ghostscript(twice, peer); });
  bench::print_row("grayscale, 400 pages sharing content streams", a, "Ghostscript gray", b);
  if (std::getenv("QUORVEL_BENCH_LONG")) {
    const fs::path many =
        printed_again(dir, {{1, 2415}, {1, 2415}, {1, 2415}, {1, 2415}, {1, 340}}, "many.pdf");
    bench::print_row("grayscale, 10,000 pages sharing content streams", ours(many, 10000, out),
                     "Ghostscript gray", ghostscript(many, peer));
  }
  fs::remove_all(dir);
  return 0;
}
