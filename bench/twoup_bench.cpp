// Pages put two to a sheet, cropped or made gray, on documents of many
// links (links alone need no flattening: the annotation survey says so
// while PDFium saves the sheets), each next to qpdf rewriting the same file
// with object streams, as the pipeline writes its result. The files:
//
//   manual              R's reference manual (2,415 pages, some 24,600
//                       links, in object streams)
//   manual-plain        the same without object streams, as qpdf and many
//                       producers write
//   manual-x4           the manual four times over (9,660 pages, by
//                       qpdf --empty --pages), no object streams
//   links-20000         generated pages of links, in object streams
//   links-200000        the same, 200,000 links
//   links-200000-plain  200,000 links as objects of their own
//
// Each run is a process of its own; the rounds interleave the rewrite and
// our runs, and each figure is the median of three, with processor time
// (the process and the children it waited for) and peak resident memory
// (its own, or a qpdf process's). The runs share one data folder whose
// components are extracted before the first, as a quick-save child finds
// them.
//
//   bench_twoup                 all rows
//   bench_twoup <file>...       the rows of these files
//   bench_twoup <mode> <pdf>    one run in this process (survey, sheets, nup,
//                               crop or gray)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/document_ops.h"
#include "engine/guards/annotation_survey.h"
#include "engine/output_pipeline.h"
#include "pdfium/components.h"
#include "pdfium/pdfium_api.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

// `pages` pages of text, each with links_per_page links to web addresses,
// in object streams (`packed`) or each an object of its own.
fs::path linked_pdf(const fs::path& dir, int pages, int links_per_page, bool packed) {
  bench::LinkedPages d = bench::linked_pages(pages, links_per_page, [](int p, int k) {
    return "/A << /S /URI /URI (https://example.org/" + std::to_string(p) + "/" +
           std::to_string(k) + ") >>";
  });
  std::vector<std::string>& o = d.objects;
  o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string name = "links-" + std::to_string(pages * links_per_page);
  const fs::path plain = dir / (name + "-plain.pdf");
  FILE* f = std::fopen(plain.c_str(), "wb");
  const std::string bytes = util::pdf_file_from_objects(o);
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
  std::fclose(f);
  if (!packed) return plain;
  const fs::path out = dir / (name + ".pdf");
  bench::run_tool({"qpdf", plain.string(), "--object-streams=generate", out.string()});
  fs::remove(plain);
  return out;
}

fs::path manual_plain(const fs::path& dir) {
  const fs::path out = dir / "manual-plain.pdf";
  bench::run_tool(
      {"qpdf", bench::manual_path().string(), "--object-streams=disable", out.string()});
  return out;
}

fs::path manual_four_times(const fs::path& dir) {
  const std::string m = bench::manual_path().string();
  const fs::path out = dir / "manual-x4.pdf";
  bench::run_tool({"qpdf", "--empty", "--pages", m, m, m, m, "--", out.string()});
  return out;
}

int run_mode(const std::string& mode, const fs::path& pdf, const fs::path& out) {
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
  } else if (mode == "gray") {
    o.gray = true;
  } else {
    o.nup = 2;
  }
  auto r = engine::run_output_pipeline_plain(pages, o, out);
  if (!r) std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), r.error().text.c_str());
  return r ? 0 : 1;
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // processor time, the process's and its children's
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

double seconds_of(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Runs argv to its end: wall and processor time, and its peak from the
// kernel's count (`peak_file` empty) or as the run wrote it there.
Run run_child(const std::vector<std::string>& argv, const std::string& peak_file) {
  const auto start = bench::Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {  // qpdf's 3: warnings
    std::fprintf(stderr, "%s %s failed\n", argv[0].c_str(), argv[1].c_str());
    std::exit(1);
  }
  Run run;
  run.seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
  run.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  long peak_kib = usage.ru_maxrss;
  if (!peak_file.empty()) {
    if (FILE* f = std::fopen(peak_file.c_str(), "r")) {
      if (std::fscanf(f, "%ld", &peak_kib) != 1) peak_kib = 0;
      std::fclose(f);
    }
  }
  run.peak_mib = peak_kib / 1024;
  return run;
}

Run median(std::vector<Run> runs) {
  auto middle = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Run m{middle(&Run::seconds), middle(&Run::cpu), 0};
  for (const Run& r : runs) m.peak_mib = std::max(m.peak_mib, r.peak_mib);
  return m;
}

struct Row {
  std::string file;
  std::vector<std::string> modes;  // besides the rewrite
};

// What each file is run with: the survey and PDFium's sheets where they
// tell where 2-up's time goes; crop and gray where their memory is at stake.
const std::vector<Row> kRows = {
    {"manual", {"survey", "sheets", "nup"}},
    {"manual-plain", {"survey", "nup"}},
    {"manual-x4", {"survey", "nup", "crop"}},
    {"links-20000", {"survey", "sheets", "nup"}},
    {"links-200000", {"survey", "sheets", "nup"}},
    {"links-200000-plain", {"survey", "nup", "gray"}},
};

fs::path make_file(const std::string& name, const fs::path& dir) {
  if (name == "manual") return bench::manual_path();
  if (name == "manual-plain") return manual_plain(dir);
  if (name == "manual-x4") return manual_four_times(dir);
  if (name == "links-20000") return linked_pdf(dir, 1000, 20, true);
  if (name == "links-200000") return linked_pdf(dir, 2000, 100, true);
  return linked_pdf(dir, 2000, 100, false);
}

void print_row(const std::string& file, const std::string& mode, const Run& r, const Run& peer) {
  std::printf("| %s | %s | %.3f s | %.3f s | %ld MiB | %.2f× | %.2f× |\n", file.c_str(),
              mode.c_str(), r.seconds, r.cpu, r.peak_mib, r.seconds / peer.seconds,
              r.cpu / peer.cpu);
  std::fflush(stdout);
}

void run_row(const Row& row, const fs::path& dir) {
  const fs::path pdf = make_file(row.file, dir);
  const std::string peak_file = std::getenv(kPeakFile);
  const std::vector<std::string> rewrite = {"qpdf", pdf.string(), "--object-streams=generate",
                                            (dir / "rewrite.pdf").string()};
  std::vector<Run> peer;
  std::map<std::string, std::vector<Run>> ours;
  for (int round = 0; round < 3; ++round) {
    peer.push_back(run_child(rewrite, ""));
    for (const std::string& mode : row.modes)
      ours[mode].push_back(run_child({"/proc/self/exe", mode, pdf.string()}, peak_file));
  }
  const Run qpdf = median(peer);
  std::printf("| %s | qpdf rewrite | %.3f s | %.3f s | %ld MiB | 1.00× | 1.00× |\n",
              row.file.c_str(), qpdf.seconds, qpdf.cpu, qpdf.peak_mib);
  for (const std::string& mode : row.modes)
    print_row(row.file, mode == "nup" ? "2-up" : mode, median(ours[mode]), qpdf);
  if (pdf.parent_path() == dir) fs::remove(pdf);
}

}  // namespace

// Set for the runs of the rows, which use their parent's data folder.
constexpr char kSharedFolder[] = "QUORVEL_TWOUP_SHARED";

int main(int argc, char** argv) {
  if (argc == 3 && fs::is_regular_file(argv[2])) {
    if (std::getenv(kSharedFolder)) {
      platform::ignore_sigpipe();
      const fs::path peak = std::getenv(kPeakFile);
      const int rc = run_mode(argv[1], argv[2], peak.parent_path() / "out.pdf");
      if (FILE* f = std::fopen(std::getenv(kPeakFile), "w")) {
        std::fprintf(f, "%ld\n", own_peak_kib());
        std::fclose(f);
      }
      return rc;
    }
    const fs::path own = bench::make_bench_dir("twoup-run");
    const int rc = run_mode(argv[1], argv[2], own / "out.pdf");
    fs::remove_all(own);
    return rc;
  }
  const fs::path dir = bench::make_bench_dir("twoup-bench");
  setenv(kSharedFolder, "1", 1);
  setenv(kPeakFile, (dir / "peak").c_str(), 1);
  if (!pdfium::extract_embedded_components()) return 1;
  std::printf(
      "| file | run | wall | processor | peak | × rewrite (wall) | × rewrite (processor) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Row& row : kRows) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted |= row.file == argv[i];
    if (wanted) run_row(row, dir);
  }
  fs::remove_all(dir);
  return 0;
}
