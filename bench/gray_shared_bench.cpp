// Grayscale of R's reference manual (2,415 pages) next to its two peers in
// the same run: qpdf rewriting the file with object streams (what any save
// costs at least) and Ghostscript's gray conversion; medians of three, with
// the pages the colour check drew and the output sizes. Background removal
// of the manual next to its grayscale, medians of three. Then pages that
// share their content streams (a document printed twice: the manual's
// first 200 pages, then the same 200 again, as qpdf makes it), 400 pages,
// next to Ghostscript, medians of three. QUORVEL_BENCH_LONG=1 adds 10,000
// pages (the manual four times and 340 pages more), one run each.
// QUORVEL_BENCH_GRAY_OUT=path keeps the manual's gray output there. Last,
// 300 pages each with a picture in colour of its own (made gray where it
// stands, no page drawn), next to Ghostscript, medians of three.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/colour/colour.h"
#include "engine/output_pipeline.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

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

double ours(const fs::path& in, int pages, const fs::path& out, bool background = false) {
  std::vector<config::PageRef> all;
  for (int p = 0; p < pages; ++p) all.push_back({in, static_cast<uint64_t>(p), 0});
  config::OutputOptions gray;
  gray.gray = !background;
  gray.nobg = background;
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

double mb(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / 1e6; }

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-gray-shared-bench");
  const fs::path out = dir / "out.pdf", peer = dir / "peer.pdf", rewrite = dir / "rewrite.pdf";
  {
    const fs::path manual = bench::manual_path();
    const uint64_t drawn_before = engine::colour_check_drawings();
    std::vector<double> a, q, g, w;
    for (int i = 0; i < 3; ++i) {
      w.push_back(ours(manual, 2415, out, true));
      a.push_back(ours(manual, 2415, out));
      q.push_back(bench::run_tool(
          {"qpdf", manual.string(), "--object-streams=generate", rewrite.string()}));
      g.push_back(ghostscript(manual, peer));
    }
    for (auto* v : {&a, &q, &g, &w}) std::sort(v->begin(), v->end());
    bench::print_row("grayscale, R manual 2,415 pages", a[1], "qpdf --object-streams=generate",
                     q[1]);
    bench::print_row("grayscale, R manual 2,415 pages", a[1], "Ghostscript gray", g[1]);
    bench::print_row("background removal, R manual 2,415 pages", w[1], "grayscale", a[1]);
    std::printf(
        "|   pages drawn by the colour check: %llu of 2,415 | sizes: in %.1f MB, ours %.1f "
        "MB, qpdf %.1f MB, gs %.1f MB | | |\n",
        static_cast<unsigned long long>((engine::colour_check_drawings() - drawn_before) / 3),
        mb(manual), mb(out), mb(rewrite), mb(peer));
    if (const char* keep = std::getenv("QUORVEL_BENCH_GRAY_OUT"))
      fs::copy_file(out, keep, fs::copy_options::overwrite_existing);
  }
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
  {
    util::TestPdfDocument spec = util::numbered_test_pages(300, 595, 842);
    for (size_t p = 0; p < spec.pages.size(); ++p) {
      util::TestPdfImage im;
      im.width = im.height = 300;
      for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 300; ++x)
          im.rgb.insert(im.rgb.end(), {static_cast<uint8_t>(x + p), static_cast<uint8_t>(y),
                                       static_cast<uint8_t>((x * y) >> 8)});
      im.x = 100, im.y = 300, im.w = 300, im.h = 300;
      spec.pages[p].images = {im};
      spec.pages[p].texts[0].r = 1;
    }
    const fs::path plain = dir / "pictures-plain.pdf", pictures = dir / "pictures.pdf";
    {
      std::FILE* f = std::fopen(plain.c_str(), "wb");
      const std::string text = util::write_test_pdf(spec);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    bench::run_tool({"qpdf", plain.string(), "--compress-streams=y", "--object-streams=generate",
                     pictures.string()});
    auto [a, b] = bench::median_pair(
        3, [&] { return ours(pictures, 300, out); }, [&] { return ghostscript(pictures, peer); });
    bench::print_row("grayscale, 300 pages each with a picture in colour", a, "Ghostscript gray",
                     b);
    std::printf("|   sizes: in %.1f MB, ours %.1f MB, gs %.1f MB | | | |\n", mb(pictures), mb(out),
                mb(peer));
  }
  fs::remove_all(dir);
  return 0;
}
