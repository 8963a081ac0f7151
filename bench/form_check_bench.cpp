// The form-field tree check on a large sound form: 200 pages with 25 text
// fields each (5,000 fields under 200 parent fields). Times the check
// alone, then opening the file and drawing its first page with its fields
// (the check included), next to `pdftoppm -r 100 -f 1 -l 1` on the same
// file; medians of five. Then the doubling tree (25 levels, each kid listed
// twice): its check, and the file drawn by us. Last, the annotation survey
// that decides whether pages are flattened before they go onto sheets, over
// R's reference manual (2,415 pages, some 24,600 links), next to PDFium
// opening the same file (read, load, page count); medians of five. With
// it, how soon the survey answers when it runs on a thread of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "engine/document_ops.h"
#include "engine/guards/annotation_survey.h"
#include "pdfium/form_tree.h"
#include "platform/process.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 200, kFieldsPerPage = 25;

// Objects: 1 catalog, 2 pages, 3 appearance, then per page: page, content,
// parent field, its widgets.
std::string large_form() {
  const std::string ap = "0 0 1 rg 0 0 100 12 re f";
  std::vector<std::string> objects = {
      "", "",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 12] /Length " + std::to_string(ap.size()) +
          " >>\nstream\n" + ap + "\nendstream"};
  std::string kids, parents;
  for (int p = 0; p < kPages; ++p) {
    const int page = int(objects.size()) + 1, parent = page + 2;
    kids += std::to_string(page) + " 0 R ";
    parents += std::to_string(parent) + " 0 R ";
    std::string annots, widgets;
    for (int f = 0; f < kFieldsPerPage; ++f) {
      annots += std::to_string(parent + 1 + f) + " 0 R ";
    }
    const std::string content = "BT /F1 10 Tf 72 800 Td (Form page) Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R /Annots [" + annots + "] >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    objects.push_back("<< /T (p" + std::to_string(p) + ") /Kids [" + annots + "] >>");
    for (int f = 0; f < kFieldsPerPage; ++f)
      objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(f) +
                        ") /Parent " + std::to_string(parent) + " 0 R /P " + std::to_string(page) +
                        " 0 R /F 4 /Rect [72 " + std::to_string(700 - f * 20) + " 172 " +
                        std::to_string(712 - f * 20) + "] /AP << /N 3 0 R >> >>");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + parents + "] >> >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  return util::pdf_file_from_objects(objects);
}

std::string doubling_form(int levels) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [" +
          std::to_string(4 + levels) + " 0 R] >>"};
  for (int n = 4; n < 4 + levels; ++n)
    objects.push_back("<< /T (f) /Kids [" + std::to_string(n + 1) + " 0 R " +
                      std::to_string(n + 1) + " 0 R] >>");
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /Parent " +
                    std::to_string(3 + levels) + " 0 R /Rect [0 0 100 100] >>");
  return util::pdf_file_from_objects(objects);
}

double draw_first_page(const fs::path& file) {
  return bench::seconds_of([&] {
    auto doc = engine::open_pdf_file(file);
    if (!doc) std::exit(1);
    auto px = engine::render_size_for(engine::page_size(*doc, 0), 100);
    if (!engine::render_page_bitmap(*doc, 0, px.width, px.height)) std::exit(1);
  });
}

double median_of_five(const std::function<double()>& run) {
  return bench::median_pair(5, run, nullptr).first;
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-bench-form");
  const fs::path file = dir / "form.pdf";
  const std::string text = large_form();
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  const double check = median_of_five([&] {
    return bench::seconds_of([&] {
      const pdfium::FormTreeCheck c = pdfium::check_form_field_tree(text);
      if (c.verdict != pdfium::FormTreeCheck::Verdict::kSound) std::exit(1);
    });
  });
  const double ours = median_of_five([&] { return draw_first_page(file); });
  const double peer = median_of_five([&] {
    platform::SpawnOptions o;
    o.argv = {"pdftoppm", "-r", "100", "-f", "1", "-l", "1", file.string(), (dir / "p").string()};
    return bench::seconds_of([&] {
      auto r = platform::run(o);
      if (!r || !r->status.exited || r->status.code != 0) std::exit(1);
    });
  });
  std::printf("large form (%zu bytes, %d fields): check %.4f s\n", text.size(),
              kPages * kFieldsPerPage, check);
  std::printf("open + first page: ours %.4f s, pdftoppm %.4f s, ratio %.2f\n", ours, peer,
              ours / peer);

  // Under the budget: 15 levels below two listings of the top make
  // 2 × (2^16 - 1) = 131,070 visits, which PDFium makes when the page is
  // drawn with its field.
  const fs::path under = dir / "under.pdf";
  const std::string u = doubling_form(15);
  if (pdfium::check_form_field_tree(u).visits != 131070) std::exit(1);
  f = std::fopen(under.c_str(), "wb");
  std::fwrite(u.data(), 1, u.size(), f);
  std::fclose(f);
  std::printf("doubling form, 15 levels (131,070 visits, drawn): open + first page %.4f s\n",
              median_of_five([&] { return draw_first_page(under); }));

  const fs::path doubling = dir / "doubling.pdf";
  const std::string d = doubling_form(25);
  f = std::fopen(doubling.c_str(), "wb");
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
  const double doubling_check = median_of_five([&] {
    return bench::seconds_of([&] {
      if (pdfium::check_form_field_tree(d).verdict !=
          pdfium::FormTreeCheck::Verdict::kTooManyVisits)
        std::exit(1);
    });
  });
  std::printf("doubling form (%zu bytes, 25 levels): check %.4f s, open + first page %.4f s\n",
              d.size(), doubling_check, draw_first_page(doubling));

  const fs::path manual = bench::manual_path();
  const double survey = median_of_five([&] {
    return bench::seconds_of([&] {
      if (engine::has_annotations_to_flatten(manual)) std::exit(1);  // links only
    });
  });
  // On a thread of its own, as pages going onto sheets run it beside
  // PDFium: the answer comes before qpdf's objects are freed.
  const double answered = median_of_five([&] {
    std::unique_ptr<engine::AnnotationSurveyRun> run;
    return bench::seconds_of([&] {
      run = std::make_unique<engine::AnnotationSurveyRun>(manual);
      if (run->answer()) std::exit(1);
    });
  });
  const double open = median_of_five([&] {
    return bench::seconds_of([&] {
      auto doc = engine::open_pdf_file(manual);
      if (!doc || engine::page_count(*doc) == 0) std::exit(1);
    });
  });
  std::printf("annotation survey of %s: %.4f s, PDFium opening it %.4f s, ratio %.2f\n",
              manual.filename().c_str(), survey, open, survey / open);
  std::printf("the survey on a thread of its own answers after %.4f s\n", answered);
  fs::remove_all(dir);
  return 0;
}
