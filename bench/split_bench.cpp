// The window's split save job ("every 10 pages") on the first 1,000 pages of
// R's reference manual without its bookmarks, the same pages with them, all
// 2,415 pages (with bookmarks), and a made tagged document of 2,000 pages
// with a layer hidden by default (20 tagged paragraphs a page, each a child
// of one document element), each next to `qpdf --split-pages=10` on the
// same file, medians of three in one run.
// QUORVEL_BENCH_OLD=1 adds one run of the part-by-part way (the whole
// pipeline per part) on 1,000 pages for the before figure.
// QUORVEL_BENCH_HEAP_MB=500 makes this process the window's size first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/output/output_jobs.h"
#include "app/ui_event.h"
#include "bench_support.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

// The first n pages of the manual with its catalog, bookmarks and link
// targets kept (those pointing at later pages lose their target).
fs::path manual_cut_with_bookmarks(const fs::path& dir, int n) {
  const fs::path manual = bench::manual_path();
  const fs::path out = dir / ("manual-marked-" + std::to_string(n) + ".pdf");
  bench::run_tool(
      {"qpdf", manual.string(), "--pages", ".", "1-" + std::to_string(n), "--", out.string()});
  return out;
}

// 2,000 pages, each with 20 paragraphs tagged under one document element
// and a square in a layer that is off by default.
fs::path tagged_layered(const fs::path& dir) {
  constexpr int kPages = 2000, kParagraphs = 20;
  std::vector<std::string> o(7);
  std::string page_refs, elements, nums;
  auto add = [&](std::string body) {
    o.push_back(std::move(body));
    return std::to_string(o.size()) + " 0 R";
  };
  for (int p = 0; p < kPages; ++p) {
    std::string content = "/OC /H BDC 1 0 0 rg 20 20 60 60 re f EMC";
    for (int i = 0; i < kParagraphs; ++i)
      content += " /P << /MCID " + std::to_string(i) + " >> BDC BT /F1 10 Tf 20 " +
                 std::to_string(700 - 30 * i) + " Td (Line " + std::to_string(p) + "-" +
                 std::to_string(i) + ") Tj ET EMC";
    const std::string contents = add("<< /Length " + std::to_string(content.size()) +
                                     " >>\nstream\n" + content + "\nendstream");
    const std::string page = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                 contents + " /StructParents " + std::to_string(p) +
                                 " /Resources << /Font << /F1 3 0 R >> /Properties << /H 6 0 R "
                                 ">> >> >>");
    page_refs += " " + page;
    nums += " " + std::to_string(p) + " [";
    for (int i = 0; i < kParagraphs; ++i) {
      const std::string e = add("<< /Type /StructElem /S /P /P 5 0 R /Pg " + page + " /K " +
                                std::to_string(i) + " >>");
      elements += " " + e;
      nums += " " + e;
    }
    nums += "]";
  }
  o[0] =
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 4 0 R "
      "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> >>";
  o[1] = "<< /Type /Pages /Kids [" + page_refs + " ] /Count " + std::to_string(kPages) + " >>";
  o[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  o[3] = "<< /Type /StructTreeRoot /K 5 0 R /ParentTree 7 0 R /ParentTreeNextKey " +
         std::to_string(kPages) + " >>";
  o[4] = "<< /Type /StructElem /S /Document /P 4 0 R /K [" + elements + " ] >>";
  o[5] = "<< /Type /OCG /Name (Hidden) >>";
  o[6] = "<< /Nums [" + nums + " ] >>";
  const fs::path out = dir / "tagged-layered.pdf";
  FILE* f = std::fopen(out.c_str(), "wb");
  const std::string bytes = util::pdf_file_from_objects(o);
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
  std::fclose(f);
  return out;
}

app::SaveJob split_job(const fs::path& pdf, const fs::path& folder) {
  app::SaveJob job;
  app::DocumentToSave doc;
  doc.name = "manual";
  auto opened = engine::open_pdf_file(pdf);
  if (!opened) std::exit(1);
  for (uint32_t p = 0; p < engine::page_count(opened.value()); ++p)
    doc.pages.push_back({pdf, p, 0});
  job.documents.push_back(std::move(doc));
  job.folder = folder;
  job.split = 1;
  job.split_n = 10;
  return job;
}

double save(const app::SaveJob& job, const app::OutputEngine& engine) {
  std::error_code ec;
  fs::remove_all(job.folder, ec);
  fs::create_directories(job.folder);
  return bench::seconds_of([&] {
    auto done = app::run_save_documents(job, engine);
    if (!done.ok) {
      std::fprintf(stderr, "split failed: %s\n", done.message.c_str());
      std::exit(1);
    }
  });
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-split-bench");
  const app::OutputEngine engine = app::real_output_engine();
  app::OutputEngine part_by_part = engine;
  part_by_part.run_split = nullptr;
  const bool old = std::getenv("QUORVEL_BENCH_OLD") != nullptr;
  const std::vector<char> heap = bench::resident_heap(bench::heap_mb_from_env(0));
  struct Row {
    fs::path pdf;
    std::string label;
    bool old_way;
  };
  const std::vector<Row> rows = {
      {bench::manual_cut(dir, 1000), "1,000 pages without bookmarks", old},
      {manual_cut_with_bookmarks(dir, 1000), "1,000 pages with bookmarks", false},
      {bench::manual_cut(dir, 0), "2,415 pages with bookmarks", false},
      {tagged_layered(dir), "a tagged, layered document of 2,000 pages", false},
  };
  for (const Row& row : rows) {
    const app::SaveJob job = split_job(row.pdf, dir / "parts");
    const fs::path peer_dir = dir / "peer";
    auto [ours, peer] = bench::median_pair(
        3, [&] { return save(job, engine); },
        [&] {
          std::error_code ec;
          fs::remove_all(peer_dir, ec);
          fs::create_directories(peer_dir);
          return bench::run_tool(
              {"qpdf", row.pdf.string(), "--split-pages=10", (peer_dir / "part-%d.pdf").string()});
        });
    bench::print_row("split every 10 pages, " + row.label + " (save job)", ours,
                     "qpdf --split-pages=10", peer);
    if (row.old_way)
      bench::print_row("the same, part by part (before)", save(job, part_by_part),
                       "qpdf --split-pages=10", peer);
  }
  fs::remove_all(dir);
  return 0;
}
