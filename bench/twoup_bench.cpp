// Pages put two to a sheet, on documents of many links (links alone need no
// flattening: the annotation survey says so while PDFium saves the sheets):
// R's reference manual (2,415 pages, some 24,600 links) and generated
// documents of 20,000 and 200,000 links in object streams. For each, in a
// process of its own, medians of three: the survey alone, PDFium making
// the sheets alone (open, sheets, save: the floor), and the whole 2-up
// through the output pipeline; with each run's peak resident memory (its
// own, or a qpdf process's). The runs share one data folder whose
// components are extracted before the first, as a quick-save child finds
// them.
//
//   bench_twoup                 all rows
//   bench_twoup <mode> <pdf>    one run in this process (survey, sheets, nup,
//                               or crop: the crop alone, for its peak memory)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/annotation_survey.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "pdfium/components.h"
#include "pdfium/pdfium_api.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

// `pages` pages of text, each with links_per_page links to web addresses.
fs::path linked_pdf(const fs::path& dir, int pages, int links_per_page) {
  bench::LinkedPages d = bench::linked_pages(pages, links_per_page, [](int p, int k) {
    return "/A << /S /URI /URI (https://example.org/" + std::to_string(p) + "/" +
           std::to_string(k) + ") >>";
  });
  std::vector<std::string>& o = d.objects;
  o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  const fs::path plain = dir / "plain.pdf";
  FILE* f = std::fopen(plain.c_str(), "wb");
  const std::string bytes = util::pdf_file_from_objects(o);
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
  std::fclose(f);
  const fs::path packed = dir / ("links-" + std::to_string(pages * links_per_page) + ".pdf");
  bench::run_tool({"qpdf", plain.string(), "--object-streams=generate", packed.string()});
  fs::remove(plain);
  return packed;
}

int run_mode(const std::string& mode, const fs::path& pdf) {
  if (mode == "survey") return engine::has_annotations_to_flatten(pdf) ? 2 : 0;
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) return 1;
  const uint32_t n = engine::page_count(doc.value());
  if (mode == "sheets") {
    const engine::PageSize s = engine::page_size(doc.value(), 0);
    auto sheets = engine::import_pages_n_up(doc.value(), s.height, s.width, 2, 1);
    if (!sheets) return 1;
    auto bytes = pdfium::save_pdf_to_bytes(sheets.value());
    return bytes ? 0 : 1;
  }
  std::vector<config::PageRef> pages;
  for (uint32_t p = 0; p < n; ++p) pages.push_back({pdf, p, 0});
  pdfium::close_pdf_doc(doc.value());
  config::OutputOptions o;
  if (mode == "crop") {
    o.crop_on = true;
    o.crop_l = 10, o.crop_t = 10, o.crop_w = 190, o.crop_h = 260;
  } else {
    o.nup = 2;
  }
  auto r = engine::run_output_pipeline_plain(pages, o, pdf.parent_path() / "sheets.pdf");
  if (!r) std::fprintf(stderr, "2-up failed: %s\n", r.error().text.c_str());
  return r ? 0 : 1;
}

struct Run {
  double seconds = 0;
  long peak_mib = 0;
};

// Set for the runs of the rows: where a run writes its peak.
constexpr char kPeakFile[] = "QUORVEL_TWOUP_PEAK";

// A run's peak resident size in KiB: its own, or a qpdf process's it
// waited for. The kernel's count for a child process would start at the
// size of the process it was forked or spawned from, the bench itself.
long own_peak_kib() {
  long peak = 0;
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status && std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
  if (status) std::fclose(status);
  struct rusage children {};
  getrusage(RUSAGE_CHILDREN, &children);
  return std::max(peak, children.ru_maxrss);
}

// One run in a child process: wall time and the run's peak resident size.
Run run_child(const std::string& mode, const fs::path& pdf, const fs::path& peak_file) {
  const auto start = bench::Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "bench_twoup", mode.c_str(), pdf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s of %s failed\n", mode.c_str(), pdf.c_str());
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
  long peak_kib = 0;
  if (FILE* f = std::fopen(peak_file.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &peak_kib) != 1) peak_kib = 0;
    std::fclose(f);
  }
  return {seconds, peak_kib / 1024};
}

Run median_run(const std::string& mode, const fs::path& pdf) {
  std::vector<Run> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(run_child(mode, pdf, std::getenv(kPeakFile)));
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[1];
  for (const Run& r : runs) m.peak_mib = std::max(m.peak_mib, r.peak_mib);
  return m;
}

}  // namespace

// Set for the runs of the rows, which use their parent's data folder.
constexpr char kSharedFolder[] = "QUORVEL_TWOUP_SHARED";

int main(int argc, char** argv) {
  if (argc == 3) {
    if (std::getenv(kSharedFolder)) {
      platform::ignore_sigpipe();
      const int rc = run_mode(argv[1], argv[2]);
      if (FILE* f = std::fopen(std::getenv(kPeakFile), "w")) {
        std::fprintf(f, "%ld\n", own_peak_kib());
        std::fclose(f);
      }
      return rc;
    }
    const fs::path own = bench::make_bench_dir("twoup-run");
    const int rc = run_mode(argv[1], argv[2]);
    fs::remove_all(own);
    return rc;
  }
  const fs::path dir = bench::make_bench_dir("twoup-bench");
  setenv(kSharedFolder, "1", 1);
  setenv(kPeakFile, (dir / "peak").c_str(), 1);
  if (!pdfium::extract_embedded_components()) return 1;
  const std::vector<fs::path> inputs = {bench::manual_path(), linked_pdf(dir, 1000, 20),
                                        linked_pdf(dir, 2000, 100)};
  for (const fs::path& pdf : inputs) {
    const Run survey = median_run("survey", pdf);
    const Run sheets = median_run("sheets", pdf);
    const Run nup = median_run("nup", pdf);
    std::printf(
        "%-16s survey %6.3f s %5ld MiB | PDFium sheets %6.3f s %5ld MiB | 2-up %6.3f s %5ld "
        "MiB (%.2f x sheets)\n",
        pdf.filename().c_str(), survey.seconds, survey.peak_mib, sheets.seconds, sheets.peak_mib,
        nup.seconds, nup.peak_mib, nup.seconds / sheets.seconds);
  }
  fs::remove_all(dir);
  return 0;
}
