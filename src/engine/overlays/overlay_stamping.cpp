// The overlays laid on a PDF file: qpdf lays the planned sheets over the
// pages, and PDFium draws the pages qpdf cannot take.
#include "engine/overlays/overlays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include "engine/overlays/boxes_in_view.h"
#include "engine/overlays/overlay_inputs.h"
#include "engine/overlays/overlay_sheet_plan.h"
#include "engine/qpdf/qpdf_runner.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

// "1-3,7,9-10": ascending runs joined.
std::string page_list(const std::vector<int>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(numbers[i]);
    if (j > i) out += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

util::Status write_bytes(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return util::os_error(errno, {}, path.parent_path());
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int error = ok ? 0 : (errno ? errno : EIO);
  if (std::fclose(f) != 0 && ok) error = errno ? errno : EIO;
  if (error != 0) {
    std::remove(path.c_str());
    return util::os_error(error, {}, path.parent_path());
  }
  return util::Ok{};
}

// qpdf's arguments laying the sheets of `sheet_file` over `pdf` into `out`.
std::vector<std::string> overlay_args(const fs::path& pdf, const fs::path& sheet_file,
                                      const SheetPlan& plan, const fs::path& out) {
  std::vector<std::string> args = {path_to_qpdf_arg(pdf), "--overlay", path_to_qpdf_arg(sheet_file),
                                   "--to=" + page_list(plan.to)};
  if (plan.sheet_count == 1) {
    args.insert(args.end(), {"--from=", "--repeat=1"});
  } else {
    std::string list;
    for (int f : plan.from) list += (list.empty() ? "" : ",") + std::to_string(f);
    args.push_back("--from=" + list);
  }
  args.insert(args.end(), {"--", path_to_qpdf_arg(out)});
  return args;
}

// Draws the overlays into the pages of `in` marked in `only` (all when
// empty) with PDFium and saves the result as `out` (which may be `in`).
util::Status draw_into_file(const fs::path& in, const config::OutputOptions& o,
                            const std::vector<bool>& only, const fs::path& out) {
  auto doc = open_pdf_file(in);
  if (!doc) return doc.error();
  if (auto drawn = draw_text_overlays_on(doc.value(), o, only); !drawn) return drawn.error();
  return save_pdf_file(doc.value(), out);
}

util::Status rename_over(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return util::os_error(errno, {}, to.parent_path());
  return util::Ok{};
}

bool same_plan(const SheetPlan& a, const SheetPlan& b) {
  return a.sheet_file_bytes == b.sheet_file_bytes && a.to == b.to && a.from == b.from &&
         a.in_document == b.in_document;
}

// qpdf laying on the sheets of a plan, run apart from the caller.
struct SheetsLaidOn {
  SheetPlan plan;
  util::WorkFiles files;
  fs::path out;
  std::future<util::Result<QpdfRun>> run;
};

// Starts qpdf on the sheets of `plan`, which has some.
util::Result<std::unique_ptr<SheetsLaidOn>> start_laying_on(const fs::path& pdf, SheetPlan plan) {
  auto laid = std::make_unique<SheetsLaidOn>();
  laid->plan = std::move(plan);
  const fs::path sheet_file = laid->files.make("pdf");
  if (auto written = write_bytes(sheet_file, laid->plan.sheet_file_bytes); !written)
    return written.error();
  laid->out = laid->files.make("pdf");
  laid->run = std::async(
      std::launch::async,
      [args = overlay_args(pdf, sheet_file, laid->plan, laid->out)] { return run_qpdf(args); });
  return laid;
}

// The sheets laid on by qpdf (`laid`, started already), then any page qpdf
// could not take drawn in the document; `pdf` is replaced at the end.
util::Result<StampedFile> finish_laying_on(const fs::path& pdf, const config::OutputOptions& o,
                                           SheetsLaidOn& laid) {
  StampedFile stamped;
  auto ran = laid.run.get();
  if (!ran) {
    // A file qpdf cannot read (damaged data PDFium repairs, an encrypted
    // attachment) still gets its overlays: drawn into the pages with
    // PDFium, the slower way, as a plain save accepts such files too.
    util::append_log("疊加改用 PDFium 畫入頁面：" + ran.error().text);
    const fs::path redrawn = laid.files.make("pdf");
    if (auto drawn = draw_into_file(pdf, o, {}, redrawn); !drawn) return drawn.error();
    if (auto moved = rename_over(redrawn, pdf); !moved) return moved.error();
    stamped.pdfium_wrote = true;
    return stamped;
  }
  stamped.qpdf = std::move(ran.value());
  if (laid.plan.any_in_document) {
    if (auto drawn = draw_into_file(laid.out, o, laid.plan.in_document, laid.out); !drawn)
      return drawn.error();
    stamped.pdfium_wrote = true;
  }
  if (auto moved = rename_over(laid.out, pdf); !moved) return moved.error();
  return stamped;
}

}  // namespace

util::Result<StampedFile> stamp_text_overlays(const fs::path& pdf, const config::OutputOptions& o) {
  auto inputs = load_overlay_inputs(o);
  if (!inputs) return inputs.error();
  // qpdf starts on a guess, that every page is framed as the first, while
  // PDFium reads the frames of the others; where the guess holds (a
  // document of one page size, the common case) its output stands, and the
  // reading cost no time.
  std::unique_ptr<SheetsLaidOn> guessed;
  auto geometry = read_sheet_geometry(pdf, [&](const SheetGeometry& first, uint32_t total) {
    if (first.moved_by_qpdf) return;
    SheetPlan guess =
        plan_overlay_sheets(o, inputs.value(), std::vector<SheetGeometry>(total, first));
    if (guess.to.empty()) return;
    if (auto started = start_laying_on(pdf, std::move(guess))) guessed = std::move(started.value());
  });
  if (!geometry) return geometry.error();
  if (geometry->empty()) return StampedFile{};
  HeldBoxes held;
  if (std::any_of(geometry->begin(), geometry->end(),
                  [](const SheetGeometry& g) { return g.moved_by_qpdf; })) {
    // The pages qpdf would move get their visible box first, and are read
    // again; a file that cannot take that has them drawn in the document.
    guessed.reset();
    auto holding = hold_pages_in_view(pdf);
    if (!holding) return holding.error();
    held = std::move(holding.value());
    geometry = read_sheet_geometry(pdf, [](const SheetGeometry&, uint32_t) {});
    if (!geometry) return geometry.error();
    for (SheetGeometry& g : geometry.value()) g.trim_differs = g.trim_differs || g.moved_by_qpdf;
  }
  SheetPlan plan = plan_overlay_sheets(o, inputs.value(), geometry.value());
  if (!plan.to.empty()) {
    if (!guessed || !same_plan(guessed->plan, plan)) {
      guessed.reset();
      auto started = start_laying_on(pdf, std::move(plan));
      if (!started) return started.error();
      guessed = std::move(started.value());
    }
    auto stamped = finish_laying_on(pdf, o, *guessed);
    if (stamped) stamped->held = std::move(held);
    return stamped;
  }
  guessed.reset();
  if (!plan.any_in_document) return StampedFile{false, {}, std::move(held)};
  util::WorkFiles files;
  const fs::path out = files.make("pdf");
  if (auto drawn = draw_into_file(pdf, o, plan.in_document, out); !drawn) return drawn.error();
  if (auto moved = rename_over(out, pdf); !moved) return moved.error();
  return StampedFile{true, {}, std::move(held)};
}

}  // namespace engine
