/*
 * Prints a PDF by drawing its pages as pictures into a new job PDF, which is submitted to a CUPS
 * queue or saved to a file. print_pdf_to_printer first picks the sheet geometry: the queue's PPD
 * geometry, or each page's own size for the print-to-file printer and for a PPD-less queue that
 * names no media. For each page, job_page_for turns the sheet to the page's orientation, and
 * fit_page_on_device shrinks and centres the page in the printable area. PDFium then renders the
 * page at that size, and to_rgba converts it for placing on a new blank page. For a queue without
 * a PPD, plan_ipp_only_job decides whether the job is refused and which options may be sent.
 */
#include "print/print_to_paper.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "config/shared_types.h"
#include "engine/colour/colour.h"
#include "engine/document_ops.h"
#include "pdfium/pdfium_api.h"
#include "platform/cups.h"
#include "platform/cups_capabilities.h"
#include "util/text_fill.h"

namespace print {
namespace {

namespace fs = std::filesystem;
using util::make_error;

constexpr const char* kStepOpen = "開啟印表機";
constexpr const char* kStepStart = "開始列印";
constexpr const char* kNoSettings = "讀不到印表機設定";
constexpr const char* kUnusable = "無法使用這台印表機";
constexpr const char* kNoPdfText = "它不接受 PDF，只收 {}";
constexpr const char* kNoFormatsText = "它沒有列出接受的文件格式";
constexpr const char* kInterrupted = "列印中斷";
// Caps the render resolution: on a 600 dpi device the bitmap is drawn at half the placed pixel
// size.
constexpr double kMaxBitmapDpi = 300.0;

std::string step_failure(std::string_view step, std::string_view error) {
  return std::string(step) + "失敗（" + std::string(error) + "）";
}

// "<what>（<printer>：<why>）": which printer, and why it cannot be used.
std::string printer_failure(std::string_view what, std::string_view printer, std::string_view why) {
  return std::string(what) + "（" + std::string(printer) + "：" + std::string(why) + "）";
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  // The separator goes only between items, so a single format is shown alone.
  for (const auto& i : items) out += (out.empty() ? "" : "、") + i;
  return out;
}

std::string page_failure(int page_index) {
  // Page numbers shown to the user count from 1.
  return "第 " + std::to_string(page_index + 1) + " 頁無法繪製";
}

// One page of the job in points: media size in the page's orientation and
// the printable area's offset from its top-left corner.
struct JobPage {
  double width = 0, height = 0;
  double left = 0, top = 0;
  DeviceArea area;
};

JobPage job_page_for(const platform::PrinterGeometry& g, bool landscape) {
  JobPage p;
  double w = g.width, h = g.height, l = g.left, r = g.right, t = g.top, b = g.bottom;
  // The sheet is swapped only when its orientation differs from the page's; a square sheet counts
  // as portrait.
  if (landscape != (w > h)) {
    // Turned a quarter: the margins turn with the sheet.
    std::swap(w, h);
    const double l0 = l, t0 = t, r0 = r, b0 = b;
    // The margins rotate one step: the old bottom becomes left, left becomes top, top becomes
    // right, and right becomes bottom.
    l = b0, t = l0, r = t0, b = r0;
  }
  p.width = w;
  p.height = h;
  p.left = l;
  p.top = t;
  p.area.dpi_x = g.dpi_x;
  p.area.dpi_y = g.dpi_y;
  // Printable area in device pixels: a 612 pt wide sheet with two 18 pt margins at 600 dpi gives
  // (612-36)/72*600 = 4800 px. A negative width clamps to 0.
  p.area.width_px = static_cast<int>(std::max(0.0, (w - l - r) / 72.0 * g.dpi_x));
  p.area.height_px = static_cast<int>(std::max(0.0, (h - t - b) / 72.0 * g.dpi_y));
  return p;
}

// The page's picture as RGBA, in gray (its luma) when asked.
engine::RgbaImage to_rgba(const engine::PageBitmap& bm, bool gray) {
  engine::RgbaImage img;
  img.width = static_cast<uint32_t>(bm.width);
  img.height = static_cast<uint32_t>(bm.height);
  img.pixels.resize(bm.pixels.size());
  for (size_t i = 0; i + 3 < bm.pixels.size(); i += 4) {
    // The bitmap's bytes are read as B, G, R and written as R, G, B with opaque alpha; a trailing
    // partial group of bytes is not converted.
    uint8_t r = bm.pixels[i + 2], g = bm.pixels[i + 1], b = bm.pixels[i];
    if (gray) r = g = b = static_cast<uint8_t>(engine::luma(r, g, b));
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

}  // namespace

PagePlacement fit_page_on_device(engine::PageSize page, const DeviceArea& area) {
  PagePlacement p;
  const double pw = page.width / 72.0 * area.dpi_x;
  const double ph = page.height / 72.0 * area.dpi_y;
  double f = 1.0;
  // f starts at 1, so pages are only shrunk. A4 (842 pt high) at 300 dpi is 3508.3 px, so a 3300
  // px printable height gives f ≈ 0.94. A zero page size leaves that axis unbounded.
  if (pw > 0) f = std::min(f, area.width_px / pw);
  if (ph > 0) f = std::min(f, area.height_px / ph);
  p.width = static_cast<int>(pw * f);
  p.height = static_cast<int>(ph * f);
  // r lowers the render size to at most 300 dpi: r = 0.5 at 600 dpi and r = 1 at 300 dpi or below.
  const double r = std::min(kMaxBitmapDpi / std::max(area.dpi_x, area.dpi_y), 1.0);
  p.bitmap_width = static_cast<int>(p.width * r);
  p.bitmap_height = static_cast<int>(p.height * r);
  // Sizes under 2 become 1, so the renderer never gets a zero-pixel bitmap.
  if (p.bitmap_width < 2) p.bitmap_width = 1;
  if (p.bitmap_height < 2) p.bitmap_height = 1;
  // Centres with integer division, so an odd leftover pixel falls to the right or bottom.
  p.x = (area.width_px - p.width) / 2;
  p.y = (area.height_px - p.height) / 2;
  return p;
}

IppOnlyPlan plan_ipp_only_job(const platform::PrinterCapabilities& caps,
                              const config::PrintSettings& settings) {
  using Caps = platform::PrinterCapabilities;
  IppOnlyPlan plan;
  // A queue that does not take PDF is refused, naming the formats it lists or saying it lists
  // none.
  if (!caps.takes_pdf()) {
    plan.refusal = printer_failure(
        kUnusable, settings.printer_name,
        caps.formats.empty() ? kNoFormatsText : util::fill(kNoPdfText, join(caps.formats)));
    return plan;
  }
  plan.sheet = caps.media;
  // Resolution is taken only when both axes are reported; otherwise the plan keeps its 300 dpi
  // defaults.
  if (caps.dpi_x > 0 && caps.dpi_y > 0) plan.dpi_x = caps.dpi_x, plan.dpi_y = caps.dpi_y;
  // Duplex and monochrome each need both the user's request and the queue listing that value.
  plan.duplex = settings.duplex && Caps::lists(caps.sides, "two-sided-long-edge");
  plan.monochrome = settings.monochrome && Caps::lists(caps.colour_modes, "monochrome");
  return plan;
}

util::Result<uint32_t> print_pdf_to_printer(const fs::path& pdf, const std::string& doc_name,
                                            const config::PrintSettings& settings,
                                            const std::optional<fs::path>& output_file) {
  const pdfium::DocumentLogName named(doc_name);  // `pdf` is a working copy
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) return doc.error();
  const uint32_t count = engine::page_count(*doc);

  // The printer: our print-to-file printer lays each page out at its own
  // size; a CUPS queue gives its default media and resolution.
  const bool to_file_printer =
      output_file && settings.printer_name == platform::kPrintToFilePrinter;
  std::string queue;
  platform::PrinterGeometry geometry;
  // When page_sized is set, each page is laid on a sheet of its own size instead of the queue's
  // media.
  bool page_sized = to_file_printer;
  std::optional<IppOnlyPlan> ipp_only;  // a queue without a PPD
  if (!to_file_printer) {
    auto queues = platform::list_cups_queues();
    if (!queues) return make_error(step_failure(kStepOpen, queues.error().text));
    // The displayed name is mapped to a queue; when nothing matches, the name itself is tried as
    // the queue.
    queue = platform::resolve_cups_queue(*queues, settings.printer_name);
    if (queue.empty()) queue = settings.printer_name;
    if (auto opened = platform::open_cups_dest(queue); !opened)
      return make_error(step_failure(kStepOpen, opened.error().text));
    if (auto g = platform::cups_printer_geometry(queue)) {
      geometry = *g;
    } else {
      // No PPD to read (a raw or driverless queue): what the queue reports.
      auto caps = platform::cups_printer_capabilities(queue);
      // The capability error gives the message, and the geometry error supplies the detail.
      if (!caps)
        return make_error(printer_failure(kNoSettings, settings.printer_name, caps.error().text),
                          g.error().detail);
      ipp_only = plan_ipp_only_job(*caps, settings);
      if (!ipp_only->refusal.empty()) return make_error(ipp_only->refusal);
      // With no media reported, each page gets a sheet of its own size, still at the reported
      // resolution.
      if (ipp_only->sheet)
        geometry = *ipp_only->sheet;
      else
        page_sized = true;
      geometry.dpi_x = ipp_only->dpi_x;
      geometry.dpi_y = ipp_only->dpi_y;
    }
  }

  auto job = engine::new_pdf_doc();
  if (!job) return make_error(kInterrupted, job.error().text);
  for (uint32_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    const engine::PageSize size = engine::page_size(*doc, index);
    // A square page counts as portrait.
    const bool landscape = size.width > size.height;
    JobPage jp;
    if (page_sized) {
      platform::PrinterGeometry own;
      own.width = size.width;
      own.height = size.height;
      own.dpi_x = geometry.dpi_x;
      own.dpi_y = geometry.dpi_y;
      jp = job_page_for(own, landscape);
    } else {
      jp = job_page_for(geometry, landscape);
    }
    const PagePlacement pl = fit_page_on_device(size, jp.area);
    auto bitmap = engine::render_page_bitmap(*doc, index, pl.bitmap_width, pl.bitmap_height);
    if (!bitmap) return make_error(page_failure(index), bitmap.error().text);
    engine::PlaceRect rect;
    // Device pixels are turned back into points. x adds the left margin. y is flipped because PDF
    // measures from the bottom: with a sheet 842 pt high, a 10 pt top margin, offset 0 and an 800
    // pt image height, y = 842-10-800 = 32.
    rect.x = static_cast<float>(jp.left + pl.x * 72.0 / jp.area.dpi_x);
    rect.w = static_cast<float>(pl.width * 72.0 / jp.area.dpi_x);
    rect.h = static_cast<float>(pl.height * 72.0 / jp.area.dpi_y);
    rect.y = static_cast<float>(jp.height - (jp.top + pl.y * 72.0 / jp.area.dpi_y) - rect.h);
    // Each source page adds exactly one job page, or the function returns, so index also addresses
    // the job's page.
    if (auto added = engine::add_blank_page(*job, static_cast<float>(jp.width),
                                            static_cast<float>(jp.height));
        !added)
      return make_error(page_failure(index), added.error().text);
    // Black and white holds on every printer: the pages are pictures, drawn
    // in gray, whether or not the queue can also be asked for monochrome.
    if (auto placed =
            engine::place_image_on_page(*job, index, to_rgba(*bitmap, settings.monochrome), rect);
        !placed)
      return make_error(page_failure(index), placed.error().text);
  }

  if (output_file) {
    // With an output file nothing goes to CUPS; the page count is returned once the file is saved.
    if (auto saved = engine::save_pdf_file(*job, *output_file); !saved) return saved.error();
    return count;
  }

  auto bytes = pdfium::save_pdf_to_bytes(*job);
  if (!bytes) return make_error(kInterrupted, bytes.error().text);
  platform::CupsJob cj;
  cj.queue = queue;
  cj.title = doc_name;
  // At least one copy is asked for even when settings hold 0, and print-scaling none keeps the
  // printer from rescaling the already fitted pages.
  cj.options = {{"copies", std::to_string(std::max<uint16_t>(settings.copies, 1))},
                {"multiple-document-handling", "separate-documents-collated-copies"},
                {"print-scaling", "none"}};
  // A queue without a PPD gets only the values it lists; one that lists none
  // prints with its own defaults.
  if (ipp_only ? ipp_only->duplex : settings.duplex)
    cj.options.emplace_back("sides", "two-sided-long-edge");
  if (ipp_only ? ipp_only->monochrome : settings.monochrome)
    cj.options.emplace_back("print-color-mode", "monochrome");
  bool created = false;
  auto id = platform::submit_cups_job(
      cj, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &created);
  if (!id) {
    // created tells whether a job exists: a failure before it exists is a start failure, and a
    // failure after it is an interruption.
    if (!created) return make_error(step_failure(kStepStart, id.error().text));
    return make_error(kInterrupted, id.error().text);
  }
  // A job the scheduler threw out at once (a filter that refused it) is not
  // printed; one still pending or printing is the spooler's from here on.
  if (auto attrs = platform::cups_job_attributes(*id); attrs) {
    const std::string& state = (*attrs)["job-state"];
    // Only a job already canceled or aborted counts as failed; if the attributes cannot be read,
    // the job counts as sent.
    if (state == "canceled" || state == "aborted") return make_error(kInterrupted, state);
  }
  return count;
}

}  // namespace print
