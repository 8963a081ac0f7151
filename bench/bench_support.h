// What the benches share: a private data folder, the reference input (R's
// reference manual from Debian's r-doc-pdf, 2,415 pages) and its first N
// pages cut by qpdf, generated pages of many links, peer tools run as whole
// processes, and medians.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/env.h"
#include "util/result.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder under /tmp that is the data folder of this process too.
inline fs::path make_bench_dir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::exit(1);
  const fs::path dir = tmpl;
  setenv("ZEDID_HOME", (dir / "home").c_str(), 1);
  util::reload_env();
  platform::ignore_sigpipe();
  return dir;
}

// QUORVEL_BENCH_MANUAL, else where r-doc-pdf puts the manual.
inline fs::path manual_path() {
  const char* given = std::getenv("QUORVEL_BENCH_MANUAL");
  fs::path p = given ? given : "/usr/share/R/doc/manual/fullrefman.pdf";
  if (!fs::exists(p)) {
    std::fprintf(stderr, "%s is missing: apt-get install r-doc-pdf (or set QUORVEL_BENCH_MANUAL)\n",
                 p.c_str());
    std::exit(1);
  }
  return p;
}

// Runs a tool to its end and returns the wall time; exits on failure
// (qpdf's exit code 3, warnings, counts as success).
inline double run_tool(const std::vector<std::string>& argv) {
  platform::SpawnOptions o;
  o.argv = argv;
  const auto start = Clock::now();
  auto r = platform::run(o);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r || !r->status.exited || (r->status.code != 0 && r->status.code != 3)) {
    std::fprintf(stderr, "%s failed\n", argv.front().c_str());
    std::exit(1);
  }
  return s;
}

// The first n pages of the manual (all of it for n = 0), cut by qpdf.
inline fs::path manual_cut(const fs::path& dir, int n) {
  const fs::path manual = manual_path();
  if (n == 0) return manual;
  const fs::path out = dir / ("manual-" + std::to_string(n) + ".pdf");
  if (!fs::exists(out))
    run_tool({"qpdf", "--empty", "--pages", manual.string(), "1-" + std::to_string(n), "--",
              out.string()});
  return out;
}

// A heap of `mb` megabytes, every page touched, held while the result
// lives: a process the size of the window, whose children cost what the
// window's do. QUORVEL_BENCH_HEAP_MB picks the size where a bench asks.
inline std::vector<char> resident_heap(size_t mb) {
  std::vector<char> heap(mb << 20);
  for (size_t i = 0; i < heap.size(); i += 4096) heap[i] = 1;
  return heap;
}

inline size_t heap_mb_from_env(size_t fallback) {
  const char* given = std::getenv("QUORVEL_BENCH_HEAP_MB");
  return given ? std::strtoul(given, nullptr, 10) : fallback;
}

inline double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median of `runs` timings, ours and the peer's interleaved.
inline std::pair<double, double> median_pair(int runs, const std::function<double()>& ours,
                                             const std::function<double()>& peer) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    if (peer) b.push_back(peer());
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

// One table row: work, ours, peer, ratio.
inline void print_row(const std::string& work, double ours, const std::string& peer_name,
                      double peer) {
  if (peer > 0)
    std::printf("| %s | %.3f s | %s %.3f s | %.2f× |\n", work.c_str(), ours, peer_name.c_str(),
                peer, ours / peer);
  else
    std::printf("| %s | %.3f s | %s | — |\n", work.c_str(), ours, peer_name.c_str());
  std::fflush(stdout);
}

// The objects of a document of `pages` pages of text ("Page n"), each with
// links_per_page links, link k of page p going where target(p, k) says (a
// "/A" or "/Dest" entry). Object 2 is the page tree; object 1, the
// catalog, is the caller's to fill. page_refs are the pages' references.
struct LinkedPages {
  std::vector<std::string> objects;
  std::vector<std::string> page_refs;
};
inline LinkedPages linked_pages(int pages, int links_per_page,
                                const std::function<std::string(int, int)>& target) {
  LinkedPages d;
  std::vector<std::string>& o = d.objects;
  o = {"", ""};
  auto add = [&](std::string body) {
    o.push_back(std::move(body));
    return std::to_string(o.size()) + " 0 R";
  };
  const std::string font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const std::string content = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p + 1) + ") Tj ET";
    const std::string contents = add("<< /Length " + std::to_string(content.size()) +
                                     " >>\nstream\n" + content + "\nendstream");
    std::string annots;
    for (int k = 0; k < links_per_page; ++k) {
      const int y = 40 + (k % 60) * 11;
      annots +=
          " " + add("<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(y) + " 300 " +
                    std::to_string(y + 10) + "] /Border [0 0 0] " + target(p, k) + " >>");
    }
    d.page_refs.push_back(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                              contents + " /Resources << /Font << /F1 " + font +
                              " >> >> /Annots [" + annots + " ] >>"));
    kids += " " + d.page_refs.back();
  }
  o[1] = "<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(pages) + " >>";
  return d;
}

}  // namespace bench
