// Times a 10-page .docx converted through UNO (the real --convert child and
// LibreOffice driven by the bridge, the parent's whole path) next to running
// `soffice --headless --convert-to pdf` alone on the same file, once with a
// fresh profile per run (as every conversion of ours has) and once with a
// profile reused from the run before (as a user's own soffice would).
// Prints best-of-five seconds and the ratios (the goal is at most 1.2).
// The document is made by LibreOffice (tests/office/make_uno_fixtures.py).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "office/office_convert.h"
#include "office/office_discovery.h"
#include "platform/file_url.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/file_kinds.h"
#include "util/result.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool soffice_alone(const fs::path& profile, const fs::path& src, const fs::path& out_dir) {
  platform::SpawnOptions o;
  o.argv = {"soffice",
            "-env:UserInstallation=" + platform::to_file_url_path(profile),
            "--headless",
            "--convert-to",
            "pdf",
            "--outdir",
            out_dir.string(),
            src.string()};
  auto r = platform::run(o, {}, std::chrono::seconds(120));
  return r.ok() && r->status.exited && fs::exists(out_dir / "ten.pdf");
}

}  // namespace

int main() {
  const fs::path root = bench::make_bench_dir("quorvel-uno-bench");
  if (!office::office_app_registered(util::OfficeKind::kWord)) {
    std::fprintf(stderr, "LibreOffice with python3-uno is needed\n");
    return 1;
  }
  platform::SpawnOptions make;
  make.argv = {"/usr/bin/python3",
               "-I",
               std::string(QUORVEL_SOURCE_DIR) + "/tests/office/make_uno_fixtures.py",
               "/usr/bin/soffice",
               (root / "in").string(),
               "unused"};
  auto made = platform::run(make, {}, std::chrono::seconds(180));
  const fs::path src = root / "in" / "ten.docx";
  if (!made.ok() || !fs::exists(src)) {
    std::fprintf(stderr, "could not make ten.docx\n");
    return 1;
  }

  office::OfficeParentHooks hooks;
  hooks.app_registered = office::office_app_registered;
  hooks.child_program = QUORVEL_EXE;
  double uno = 1e9, fresh = 1e9, warm = 1e9;
  const fs::path warm_profile = root / "warm-profile";
  (void)soffice_alone(warm_profile, src, root / "warm");  // the profile's first start
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto st = office::convert_office_document_with(hooks, src, root / "uno.pdf", {}, 120);
    if (!st.ok()) {
      std::fprintf(stderr, "UNO conversion failed: %s\n", st.error().text.c_str());
      return 1;
    }
    uno = std::min(uno, seconds_since(start));

    const fs::path profile = root / ("fresh-" + std::to_string(i));
    start = Clock::now();
    if (!soffice_alone(profile, src, root / "fresh")) return 1;
    fresh = std::min(fresh, seconds_since(start));

    start = Clock::now();
    if (!soffice_alone(warm_profile, src, root / "warm")) return 1;
    warm = std::min(warm, seconds_since(start));
  }
  std::printf("10-page .docx, best of %d\n", kRuns);
  std::printf("  through UNO (--convert child)      %6.2f s\n", uno);
  std::printf("  soffice --convert-to, new profile  %6.2f s   ratio %.2f\n", fresh, uno / fresh);
  std::printf("  soffice --convert-to, warm profile %6.2f s   ratio %.2f\n", warm, uno / warm);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
