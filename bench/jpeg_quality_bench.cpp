// Time and output size of the two compression levels ("壓縮一般" and
// "壓縮最小") through the output pipeline, next to qpdf with the same
// compression options alone, on a generated file of photos (pictures that
// qpdf makes JPEG and JPEG pictures given as they are) and on R's
// introduction manual (Debian's r-doc-pdf). Medians of five, of the wall
// time and of the processor time (this process and the qpdf runs it waits
// for), which a busy machine changes less.
//
// `bench_jpeg_quality [keep-folder] [more.pdf…]`: with a keep folder, each
// output is kept there as "<input stem>-<level>.pdf", to compare two
// builds' outputs byte for byte.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "platform/image_codec.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

// Photos: smooth gradients with fine texture, four to a page on ten pages;
// every other one handed over as a JPEG of quality 95.
fs::path write_photos(const fs::path& dir) {
  util::TestPdfDocument doc;
  for (int page = 0; page < 10; ++page) {
    util::TestPdfPage p;
    p.width = 595;
    p.height = 842;
    for (int n = 0; n < 4; ++n) {
      const uint32_t side = 700 + 40 * static_cast<uint32_t>(n);
      std::vector<uint8_t> rgb(side * side * 3u);
      for (uint32_t row = 0; row < side; ++row)
        for (uint32_t col = 0; col < side; ++col) {
          uint8_t* px = rgb.data() + (row * side + col) * 3u;
          px[0] = static_cast<uint8_t>((col + 17 * page) / 3);
          px[1] = static_cast<uint8_t>((row + 29 * n) / 3);
          px[2] = static_cast<uint8_t>((13 * row + 7 * col + page) % 256);
        }
      util::TestPdfImage img;
      img.width = img.height = side;
      if ((page + n) % 2 == 0) {
        platform::RgbaImage rgba{side, side, std::vector<uint8_t>(side * side * 4u, 255)};
        for (uint32_t i = 0; i < side * side; ++i)
          for (int c = 0; c < 3; ++c) rgba.pixels[4 * i + c] = rgb[3 * i + c];
        img.jpeg = platform::encode_jpeg(rgba, 95, platform::JpegColour::kRgb).value();
      } else {
        img.rgb = std::move(rgb);
      }
      img.x = 40 + 270 * static_cast<float>(n % 2);
      img.y = 60 + 380 * static_cast<float>(n / 2);
      img.w = img.h = 250;
      p.images.push_back(std::move(img));
    }
    doc.pages.push_back(std::move(p));
  }
  const fs::path out = dir / "photos.pdf";
  std::ofstream(out, std::ios::binary) << util::write_test_pdf(doc);
  return out;
}

// Processor time of this process and of its children that ended.
double cpu_seconds() {
  double s = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    s += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return s;
}

std::vector<config::PageRef> all_pages(const fs::path& pdf) {
  std::vector<config::PageRef> pages;
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) std::exit(1);
  for (uint32_t p = 0; p < engine::page_count(doc.value()); ++p) pages.push_back({pdf, p, 0});
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::make_bench_dir("quorvel-jpeg-bench");
  const fs::path keep = argc > 1 ? fs::path(argv[1]) : fs::path();
  std::vector<fs::path> inputs = {write_photos(dir), "/usr/share/R/doc/manual/R-intro.pdf"};
  for (int i = 2; i < argc; ++i) inputs.emplace_back(argv[i]);
  const fs::path out = dir / "out.pdf", peer = dir / "peer.pdf";
  for (const fs::path& input : inputs) {
    if (!fs::exists(input)) {
      std::fprintf(stderr, "%s is missing\n", input.c_str());
      continue;
    }
    const auto pages = all_pages(input);
    for (uint8_t level : {1, 2}) {
      config::OutputOptions o;
      o.size = level;
      const std::string quality = level == 1 ? "80" : "50";
      std::vector<double> cpu;
      auto [ours, theirs] = bench::median_pair(
          5,
          [&] {
            const double cpu_before = cpu_seconds();
            const double wall = bench::seconds_of([&] {
              auto r = engine::run_output_pipeline_plain(pages, o, out);
              if (!r) {
                std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
                std::exit(1);
              }
            });
            cpu.push_back(cpu_seconds() - cpu_before);
            return wall;
          },
          [&] {
            return bench::run_tool({"qpdf", input.string(), "--object-streams=generate",
                                    "--recompress-flate", "--compression-level=9",
                                    "--optimize-images", peer.string()});
          });
      const std::string name = input.stem().string() + "-" + std::to_string(level);
      std::sort(cpu.begin(), cpu.end());
      bench::print_row(name + " (" + std::to_string(fs::file_size(input)) + " → " +
                           std::to_string(fs::file_size(out)) + " bytes, quality " + quality +
                           ", processor " + std::to_string(cpu[cpu.size() / 2]).substr(0, 5) +
                           " s)",
                       ours, "qpdf, same options", theirs);
      if (!keep.empty()) {
        fs::create_directories(keep);
        fs::copy_file(out, keep / (name + ".pdf"), fs::copy_options::overwrite_existing);
      }
    }
  }
  fs::remove_all(dir);
  return 0;
}
