// Time and output size of the PDFium stages (crop, grayscale, two pages per
// sheet) on R's reference manual (2,415 pages, 6.5 MB with object streams),
// next to qpdf rewriting the same file with object streams, as the pipeline
// writes its result; the goal is the input's size plus 1 KB per page at
// most. The last row puts the manual onto sheets with a red stamp on its
// last page, which has to be flattened: the pages that went onto sheets
// while that was not yet known are made again. Times are medians of three,
// qpdf's rewrite in the same run. Row names given as arguments (crop,
// grayscale, 2-up, 2-up-stamp) run those rows alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "bench_support.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"

namespace fs = std::filesystem;

namespace {

fs::path with_stamp_on_last_page(const fs::path& manual, const fs::path& dir) {
  const fs::path out = dir / "stamped.pdf";
  try {
    QPDF pdf;
    pdf.processFile(manual.c_str());
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().back().getObjectHandle();
    QPDFObjectHandle look = QPDFObjectHandle::newStream(&pdf, "1 0 0 rg 0 0 60 60 re f");
    look.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    look.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 60 60]"));
    QPDFObjectHandle stamp = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /F 4 /Rect [50 50 110 110] >>"));
    stamp.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    stamp.getKey("/AP").replaceKey("/N", look);
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(stamp);
    QPDFWriter writer(pdf, out.c_str());
    writer.setObjectStreamMode(qpdf_o_preserve);
    writer.write();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no stamp added: %s\n", e.what());
    std::exit(1);
  }
  return out;
}

std::vector<config::PageRef> every_page(const fs::path& pdf) {
  std::vector<config::PageRef> all;
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) std::exit(1);
  for (uint32_t p = 0; p < engine::page_count(doc.value()); ++p) all.push_back({pdf, p, 0});
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::make_bench_dir("quorvel-size-bench");
  const fs::path manual = bench::manual_path();
  const std::vector<config::PageRef> all = every_page(manual);
  const double in_mb = fs::file_size(manual) / 1e6;
  const double goal_mb = in_mb + all.size() * 1024 / 1e6;
  config::OutputOptions crop;
  crop.crop_on = true;
  crop.crop_l = 10, crop.crop_t = 10, crop.crop_w = 190, crop.crop_h = 260;
  config::OutputOptions gray;
  gray.gray = true;
  config::OutputOptions two_up;
  two_up.nup = 2;
  const fs::path out = dir / "out.pdf", peer = dir / "peer.pdf";
  for (const auto& [name, options, stamped] :
       {std::tuple{"crop", crop, false}, std::tuple{"grayscale", gray, false},
        std::tuple{"2-up", two_up, false}, std::tuple{"2-up-stamp", two_up, true}}) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted |= std::strcmp(argv[i], name) == 0;
    if (!wanted) continue;
    const std::vector<config::PageRef> pages =
        stamped ? every_page(with_stamp_on_last_page(manual, dir)) : all;
    auto [ours, theirs] = bench::median_pair(
        3,
        [&] {
          return bench::seconds_of([&] {
            fs::remove(out);
            auto r = engine::run_output_pipeline_plain(pages, options, out);
            if (!r) {
              std::fprintf(stderr, "pipeline failed: %s\n", r.error().text.c_str());
              std::exit(1);
            }
          });
        },
        [&] {
          return bench::run_tool(
              {"qpdf", manual.string(), "--object-streams=generate", peer.string()});
        });
    bench::print_row(std::string(name) + ", 2,415 pages", ours, "qpdf --object-streams=generate",
                     theirs);
    std::printf(
        "| %s output size | %.1f MB | qpdf rewrite %.1f MB | goal ≤ %.1f MB (input %.1f MB) |\n",
        name, fs::file_size(out) / 1e6, fs::file_size(peer) / 1e6, goal_mb, in_mb);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
