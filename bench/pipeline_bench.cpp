// The output pipeline next to the qpdf command line doing the same work on
// the same generated inputs, printing the ratio (pipeline / qpdf alone; qpdf
// is the floor, since the pipeline runs it). Best of three runs each:
//   merge of 100 files of 10 pages; every other page of 1,000 pages;
//   AES-256 encryption of 1,000 pages; merge of two files of 20,000 links
//   to named destinations each, the same names in both.
// Then, on R's reference manual (Debian's r-doc-pdf), medians of three:
//   100 one-page files merged with one bookmark each, next to
//   `qpdf --empty --pages ...` merging them without bookmarks;
//   "smallest" compression of all 2,415 pages (no pictures), next to qpdf
//   with the same compression options.
// And the embedded components' set-up when the files are already in place
// (what every quick-save child pays first), next to `cp` of the same files.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "pdfium/components.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/result.h"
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

// `pages` pages, each named in the name tree ("p00000"...) and holding
// links_per_page links to the names of the pages after it.
fs::path named_links_pdf(const fs::path& path, int pages, int links_per_page) {
  auto name = [](int page) {
    char text[16];
    std::snprintf(text, sizeof text, "(p%05d)", page);
    return std::string(text);
  };
  bench::LinkedPages d = bench::linked_pages(
      pages, links_per_page, [&](int p, int k) { return "/Dest " + name((p + 1 + k) % pages); });
  std::string names;
  for (int p = 0; p < pages; ++p)
    names += " " + name(p) + " [" + d.page_refs[p] + " /XYZ 72 720 null]";
  d.objects[0] =
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [" + names + " ] >> >> >>";
  std::ofstream(path, std::ios::binary) << util::pdf_file_from_objects(d.objects);
  return path;
}

void manual_rows(const fs::path& dir, bool merge_only) {
  const fs::path manual = bench::manual_path();
  const fs::path out = dir / "out.pdf", peer_out = dir / "peer.pdf";
  std::vector<config::PageRef> pages;
  config::BookmarkTitles titles;
  std::vector<std::string> qpdf_args = {"qpdf", "--empty", "--pages"};
  for (int i = 1; i <= 100; ++i) {
    const fs::path one = dir / ("one" + std::to_string(i) + ".pdf");
    bench::run_tool(
        {"qpdf", "--empty", "--pages", manual.string(), std::to_string(i), "--", one.string()});
    pages.push_back({one, 0, 0});
    titles[one] = "第 " + std::to_string(i) + " 章";
    qpdf_args.insert(qpdf_args.end(), {one.string(), "1"});
  }
  qpdf_args.insert(qpdf_args.end(), {"--", peer_out.string()});
  auto [merge_s, qpdf_merge_s] = bench::median_pair(
      3,
      [&] {
        return bench::seconds_of([&] {
          auto r = engine::run_output_pipeline(pages, config::OutputOptions{}, out, titles);
          if (!r) {
            std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
            std::exit(1);
          }
        });
      },
      [&] { return bench::run_tool(qpdf_args); });
  bench::print_row("merge 100 one-page files, one bookmark each", merge_s, "qpdf --empty --pages",
                   qpdf_merge_s);
  if (merge_only) return;

  std::vector<config::PageRef> all;
  {
    auto doc = engine::open_pdf_file(manual);
    if (!doc) std::exit(1);
    for (uint32_t p = 0; p < engine::page_count(doc.value()); ++p) all.push_back({manual, p, 0});
  }
  config::OutputOptions smallest;
  smallest.size = 2;
  auto [small_s, qpdf_small_s] = bench::median_pair(
      3, [&] { return bench::seconds_of([&] { run_pipeline(all, smallest, out); }); },
      [&] {
        return bench::run_tool({"qpdf", manual.string(), "--object-streams=generate",
                                "--recompress-flate", "--compression-level=9", "--optimize-images",
                                peer_out.string()});
      });
  bench::print_row("\"smallest\" compression, 2,415 pages", small_s, "qpdf, same options",
                   qpdf_small_s);
}

// Two files of 2,000 pages with `per_page` links by name on each page, the
// same names in both: the second file's links are given their
// destinations explicitly. With this process's peak resident memory.
void links_row(const fs::path& dir, int per_page) {
  const fs::path out = dir / "out.pdf";
  const fs::path first = named_links_pdf(dir / "named-a.pdf", 2000, per_page);
  const fs::path second = named_links_pdf(dir / "named-b.pdf", 2000, per_page);
  std::vector<config::PageRef> both;
  for (const fs::path& f : {first, second})
    for (uint64_t p = 0; p < 2000; ++p) both.push_back({f, p, 0});
  double p4 = best_of_three([&] { run_pipeline(both, config::OutputOptions{}, out); });
  double q4 = best_of_three([&] {
    run_qpdf({first.string(), "--pages", first.string(), second.string(), "--", out.string()});
  });
  const std::string name = "merge, 2 x " + std::to_string(2000 * per_page) + " links by name";
  report(name.c_str(), p4, q4);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("  peak resident memory of the pipeline's process: %ld MiB\n", self.ru_maxrss / 1024);
}

void component_row(const fs::path& dir) {
  const fs::path folder = dir / "components";
  if (!pdfium::extract_components_into(folder, pdfium::embedded_components())) std::exit(1);
  std::vector<std::string> cp = {"cp"};
  for (const auto& row : pdfium::embedded_components()) cp.push_back((folder / row.name).string());
  cp.push_back((dir / "copies").string());
  fs::create_directories(dir / "copies");
  auto [ours, theirs] = bench::median_pair(
      5,
      [&] {
        return bench::seconds_of([&] {
          if (!pdfium::extract_components_into(folder, pdfium::embedded_components())) std::exit(1);
        });
      },
      [&] { return bench::run_tool(cp); });
  bench::print_row("component set-up, files already in place", ours, "cp of the files", theirs);
}

}  // namespace

// `bench_pipeline merge`: the merge of 100 one-page files alone;
// `bench_pipeline links [n]`: the merge of links by name alone, n links a
// page (10 unless given).
int main(int argc, char** argv) {
  const fs::path dir = bench::make_bench_dir("quorvel-pipeline-bench");
  const fs::path out = dir / "out.pdf";
  if (argc > 1 && std::string(argv[1]) == "merge") {
    manual_rows(dir, true);
    fs::remove_all(dir);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "links") {
    links_row(dir, argc > 2 ? std::atoi(argv[2]) : 10);
    fs::remove_all(dir);
    return 0;
  }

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
  double q2 = best_of_three([&] {
    run_qpdf({big.string(), "--pages", big.string(), list, "--", out.string()});
  });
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

  links_row(dir, 10);

  manual_rows(dir, false);
  component_row(dir);
  fs::remove_all(dir);
  return 0;
}
