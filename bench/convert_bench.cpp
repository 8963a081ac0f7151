// Times one conversion of each kind (LibreOffice: .rtf, .csv; browser: .html,
// .txt, .png) next to running `soffice --convert-to pdf` directly on the same
// file, and the watch folder's throughput for 20 text files. Prints the
// ratio for LibreOffice (ours / soffice alone; the goal is at most 1.2).
// Runs in a temporary data folder of its own; best of three per kind.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/watch_folder.h"
#include "bench_support.h"
#include "config/app_config.h"
#include "office/libreoffice.h"
#include "platform/file_url.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "util/env.h"
#include "util/result.h"
#include "web/browser_convert.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Creates any missing parent folders first, then writes the bytes in binary mode, replacing a file
// already there.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the shortest of three timed runs; the first failing run ends the loop and returns -1, and
// the times of earlier runs are dropped.
double best_of_three(const std::function<bool()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if (!run()) return -1;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  const fs::path root = bench::make_bench_dir("quorvel-convert-bench");

  const fs::path in = root / "in";
  write(in / "letter.rtf", "{\\rtf1\\ansi Quarterly letter\\par Second line\\par}");
  write(in / "table.csv", "item,count\nwidgets,42\n");
  write(in / "page.html",
        "<html><head><title>t</title></head><body><p>Hello 你好</p></body></html>");
  write(in / "notes.txt", "Plain notes 文字\n");
  // An 800 × 600 picture with every RGBA byte at 128, so 1,920,000 bytes of flat gray, encoded to
  // PNG.
  platform::RgbaImage img{800, 600, std::vector<uint8_t>(800 * 600 * 4, 128)};
  write(in / "photo.png", platform::encode_png(img).value());

  std::printf("%-12s %10s %14s %8s\n", "file", "ours (s)", "soffice (s)", "ratio");
  for (const char* file : {"letter.rtf", "table.csv"}) {
    const fs::path src = in / file;
    // Each run copies the source into work-ours again, with overwrite so runs two and three can
    // reuse the path, and converts that copy rather than the file in "in".
    const double ours = best_of_three([&] {
      fs::path work = root / "work-ours" / file;
      fs::create_directories(work.parent_path());
      fs::copy_file(src, work, fs::copy_options::overwrite_existing);
      return office::convert_with_libreoffice(work, root / "out.pdf", 120).ok();
    });
    // The same profile folder serves every direct soffice run of both files, so only the first run
    // can find it absent.
    const fs::path profile = root / "direct-profile";
    const double direct = best_of_three([&] {
      platform::SpawnOptions o;
      o.argv = {"soffice",
                "-env:UserInstallation=" + platform::to_file_url_path(profile),
                "--headless",
                "--convert-to",
                "pdf",
                "--outdir",
                (root / "direct").string(),
                src.string()};
      // Success here needs only a normal exit within 120 s, whatever the exit code.
      auto r = platform::run(o, {}, std::chrono::seconds(120));
      return r.ok() && r->status.exited;
    });
    // When the direct runs failed, best_of_three gave -1 and the ratio prints as 0 instead of a
    // negative number.
    std::printf("%-12s %10.2f %14.2f %8.2f\n", file, ours, direct, direct > 0 ? ours / direct : 0);
  }
  // Browser conversions have no soffice peer, so their row shows dashes.
  for (const char* file : {"page.html", "notes.txt", "photo.png"}) {
    const double ours = best_of_three(
        [&] { return web::convert_with_browser(in / file, root / "out.pdf", 120).ok(); });
    std::printf("%-12s %10.2f %14s %8s\n", file, ours, "-", "-");
  }

  // The watch folder: 20 text files, through the real --watchone child.
  const fs::path watch_in = root / "watch";
  // Names with a space ("note 0.txt" … "note 19.txt") go through the watch folder as they are.
  for (int i = 0; i < 20; ++i) write(watch_in / ("note " + std::to_string(i) + ".txt"), "note\n");
  config::AppConfig cfg = config::default_app_config();
  cfg.watch_on = true;
  cfg.watch_in = watch_in.string();
  cfg.watch_out = (root / "watch-out").string();
  config::save_config(cfg);
  agent::WatchHooks hooks = agent::default_watch_hooks();
  // QUORVEL_EXE is set when this bench is built and names the program the watch pass starts as its
  // child.
  hooks.program = fs::path(QUORVEL_EXE);
  // A do-nothing notice keeps the passes from reporting each file.
  hooks.notice = [](std::string_view, std::string_view, const fs::path&) {};
  agent::WatchFolder folder(hooks);
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  folder.run_pass(stop);  // first sight
  folder.run_pass(stop);  // takes them all
  const double watch = seconds_since(start);
  size_t done = 0;
  // Converted files are counted in a subfolder of the watch folder, so done can fall short of 20
  // when files were not taken.
  for (auto& e : fs::directory_iterator(watch_in / "已轉檔")) done += e.is_regular_file();
  // The per-file figure divides by 20, not by done.
  std::printf("watch folder: %zu of 20 files in %.2f s (%.2f s per file)\n", done, watch,
              watch / 20);

  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing at exit.
  fs::remove_all(root, ec);
  return 0;
}
