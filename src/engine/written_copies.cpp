#include "engine/written_copies.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/document_ops.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/qpdf_page_reading.h"
#include "engine/qpdf/qpdf_runner.h"
#include "pdfium/pdfium_api.h"
#include "platform/file_ops.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/white_space.h"
#include "util/work_files.h"

namespace engine {
namespace {

// The log's reason for taking PDFium's copies before qpdf reads the input.
constexpr const char* kMisreadPagesText = "頁面用到 qpdf 找不到的物件";

using util::make_error;

// The pages as PDFium reads them, in a fresh page tree. A page it cannot
// take (one of a tree whose count promises more pages than it holds) is
// named: "第 {} 頁損壞".
util::Result<PdfDoc> pages_only(const PdfDoc& source) {
  auto made = new_pdf_doc();
  if (!made) return made.error();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  {
    pdfium::EngineLock lock(**binding);
    if (lock.api().FPDF_ImportPages(made->handle(), source.handle(), nullptr, 0))
      return std::move(made.value());
  }
  // Page by page, to find the one it cannot take.
  made = new_pdf_doc();
  if (!made) return made.error();
  const uint32_t count = page_count(source);
  for (uint32_t i = 0; i < count; ++i) {
    pdfium::EngineLock lock(**binding);
    const int index = static_cast<int>(i);
    if (!lock.api().FPDF_ImportPagesByIndex(made->handle(), source.handle(), &index, 1, index))
      return make_error(damaged_page_text(i));
  }
  return make_error("PDF 存檔失敗");
}

// Each page drawn as a whole (its annotations flattened into it first) onto
// a new page with the same boxes and turn: qpdf then finds nothing of the
// page's own dictionary, its resources included, only a form it draws.
util::Result<PdfDoc> pages_as_forms(const PdfDoc& source) {
  auto made = new_pdf_doc();
  if (!made) return made.error();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  const uint32_t count = page_count(source);
  for (uint32_t i = 0; i < count; ++i) {
    pdfium::EngineLock lock(**binding);
    const pdfium::PdfiumApi& api = lock.api();
    const int index = static_cast<int>(i);
    float l = 0, b = 0, r = 0, t = 0;
    float cl = 0, cb = 0, cr = 0, ct = 0;
    bool has_crop = false;
    int rotation = 0;
    {
      pdfium::ScopedPage page = pdfium::load_page(lock, source, index);
      if (!page) return make_error(damaged_page_text(i));
      if (!api.FPDFPage_GetMediaBox(page.get(), &l, &b, &r, &t)) {
        r = api.FPDF_GetPageWidthF(page.get());
        t = api.FPDF_GetPageHeightF(page.get());
        if (api.FPDFPage_GetRotation(page.get()) % 2 != 0) std::swap(r, t);
      }
      has_crop = api.FPDFPage_GetCropBox(page.get(), &cl, &cb, &cr, &ct) != 0;
      rotation = api.FPDFPage_GetRotation(page.get());
      if (api.FPDFPage_GetAnnotCount(page.get()) > 0)
        api.FPDFPage_Flatten(page.get(), pdfium::kFlattenNormalDisplay);
    }
    pdfium::ScopedXObject xobject(
        api.FPDF_NewXObjectFromPage(made->handle(), source.handle(), index),
        pdfium::XObjectCloser{&api});
    pdfium::ScopedPage page(api.FPDFPage_New(made->handle(), index, r - l, t - b),
                            pdfium::PageCloser{&api});
    if (!xobject || !page) return make_error("PDF 存檔失敗");
    api.FPDFPage_SetMediaBox(page.get(), l, b, r, t);
    if (has_crop) api.FPDFPage_SetCropBox(page.get(), cl, cb, cr, ct);
    api.FPDFPage_SetRotation(page.get(), rotation);
    pdfium::FPDF_PAGEOBJECT form = api.FPDF_NewFormObjectFromXObject(xobject.get());
    if (!form) return make_error("PDF 存檔失敗");
    api.FPDFPage_InsertObject(page.get(), form);
    if (!api.FPDFPage_GenerateContent(page.get())) return make_error("PDF 存檔失敗");
  }
  return std::move(made.value());
}

std::string log_text(const util::Error& e) {
  return e.detail.empty() ? e.text : e.text + "；" + util::flatten_line_breaks(e.detail);
}

}  // namespace

util::Result<fs::path> pdfium_written_copy(util::WorkFiles& files, const fs::path& pdf,
                                           WrittenCopy kind) {
  auto doc = open_pdf_file(pdf);
  if (!doc) return doc.error();
  if (kind != WrittenCopy::kSaved) {
    auto fresh =
        kind == WrittenCopy::kPagesOnly ? pages_only(doc.value()) : pages_as_forms(doc.value());
    if (!fresh) return fresh.error();
    doc = std::move(fresh.value());
  }
  auto bytes = pdfium::save_pdf_to_bytes(doc.value());
  if (!bytes) return bytes.error();
  const fs::path copy = files.make("pdf");
  const int error = util::write_new_or_truncate(
      copy, {reinterpret_cast<const char*>(bytes->data()), bytes->size()}, 0600);
  if (error != 0) return util::os_error(error, {}, copy.parent_path());
  return copy;
}

util::Status take_pdfium_copy_where_qpdf_misreads(util::WorkFiles& files, const fs::path& pdf) {
  if (!qpdf_misses_page_objects(pdf)) return util::Ok{};
  for (WrittenCopy kind : {WrittenCopy::kSaved, WrittenCopy::kPagesOnly}) {
    auto copy = pdfium_written_copy(files, pdf, kind);
    if (!copy && copy.error().kind == util::ErrorKind::kDiskFull) return copy.error();
    if (!copy || qpdf_misses_page_objects(copy.value())) continue;
    util::append_log(std::string(kMisreadPagesText) + "：改用 PDFium 的副本");
    if (std::rename(copy.value().c_str(), pdf.c_str()) != 0)
      return util::os_error(errno, {}, pdf.parent_path());
    return util::Ok{};
  }
  return util::Ok{};
}

util::Status take_pdfium_copy_where_qpdf_counts_otherwise(util::WorkFiles& files,
                                                          const fs::path& pdf) {
  const std::optional<uint32_t> shown = file_page_count(pdf);
  if (!shown || *shown == 0) return util::Ok{};
  auto counted_as_shown = [&](const fs::path& file) {
    auto n = qpdf_page_count(file);
    return n && n.value() == *shown;
  };
  if (counted_as_shown(pdf)) return util::Ok{};
  bool encrypted = false;
  {
    auto doc = open_pdf_file(pdf);
    encrypted = doc && is_encrypted(doc.value());
  }
  for (WrittenCopy kind : {WrittenCopy::kSaved, WrittenCopy::kPagesOnly}) {
    // The pages-only copy would drop the restrictions the author set.
    if (encrypted && kind == WrittenCopy::kPagesOnly) break;
    auto copy = pdfium_written_copy(files, pdf, kind);
    if (!copy && copy.error().kind == util::ErrorKind::kDiskFull) return copy.error();
    if (!copy || !counted_as_shown(copy.value())) continue;
    util::append_log("qpdf 讀到的頁面與畫面不同：改用 PDFium 的副本");
    if (std::rename(copy.value().c_str(), pdf.c_str()) != 0)
      return util::os_error(errno, {}, pdf.parent_path());
    return util::Ok{};
  }
  return util::Ok{};
}

util::Status run_with_written_copies(util::WorkFiles& files, const std::vector<fs::path>& inputs,
                                     const WorkOnInputs& work) {
  // An input whose pages name objects qpdf does not find goes by PDFium's
  // copies first: qpdf would run without a word and write pages without
  // what the window shows on them. Only when no copy serves does qpdf get
  // the input as it is.
  const bool misread = std::any_of(inputs.begin(), inputs.end(), qpdf_misses_page_objects);
  util::Status first =
      misread ? util::Status(util::make_error(kMisreadPagesText)) : work(inputs, false);
  if (first) return first;
  // Nothing is tried again on a full disk: every copy would need room too.
  if (first.error().kind == util::ErrorKind::kDiskFull) return first;
  if (const fs::path work_folder = util::data_subfolder("work").path;
      util::folder_is_full(work_folder) || util::says_disk_full(first.error().detail)) {
    util::append_log("qpdf 無法處理：" + log_text(first.error()));
    return util::disk_full_error(work_folder);
  }
  // qpdf's whole text (its warnings, often many) goes to the log once; the
  // later rounds log their reason alone.
  bool logged = false;
  for (WrittenCopy kind :
       {WrittenCopy::kSaved, WrittenCopy::kPagesOnly, WrittenCopy::kPagesAsForms}) {
    const char* name = kind == WrittenCopy::kSaved       ? "存檔"
                       : kind == WrittenCopy::kPagesOnly ? "重建頁面"
                                                         : "整頁重畫";
    std::vector<fs::path> copies;
    bool any = false;
    for (const fs::path& input : inputs) {
      auto copy = pdfium_written_copy(files, input, kind);
      if (!copy && copy.error().kind == util::ErrorKind::kDiskFull) return copy.error();
      any = any || copy.ok();
      copies.push_back(copy ? copy.value() : input);
    }
    // PDFium cannot read the input either: qpdf's text stands.
    if (!any) break;
    if (!logged) util::append_log("qpdf 無法處理：" + log_text(first.error()));
    logged = true;
    util::append_log("改用 PDFium " + std::string(name) + "的副本");
    util::Status again = work(copies, true);
    if (again || again.error().kind == util::ErrorKind::kDiskFull) return again;
    util::append_log("PDFium " + std::string(name) + "的副本仍無法處理：" + again.error().text);
  }
  if (misread) return work(inputs, false);
  if (!logged) return first;
  util::Error shown = first.error();
  shown.detail.clear();
  return shown;
}

namespace {

struct PageListing {
  uint32_t pages = 0;
  QpdfRun run;
};

util::Result<PageListing> qpdf_page_listing(const fs::path& pdf, const std::string& password) {
  // --show-pages walks the page tree (--show-npages takes the count it
  // names, also in a tree that loops).
  std::vector<std::string> args = {"--show-pages", path_to_qpdf_arg(pdf)};
  util::Result<QpdfRun> out = util::Error{};
  if (password.empty()) {
    out = run_qpdf_capture(args);
  } else {
    // The password travels in the job file, never on the argument list.
    args.push_back(kJobFileArgument);
    std::string job;
    try {
      job = nlohmann::json{{"password", password}}.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      return make_error(std::string(kQpdfFailedPrefix) + "password");
    }
    out = run_qpdf_job_capture(args, job, {password});
  }
  if (!out) return out.error();
  PageListing listing;
  listing.run = std::move(out.value());
  const std::string& text = listing.run.out;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 5, "page ") == 0) ++listing.pages;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return listing;
}

// qpdf ends as if all went well when its output's disk fills, leaving a
// cut file: one that does not read back on a full disk is the disk's fault.
util::Status check_room(const fs::path& written) {
  const fs::path folder = written.parent_path();
  if (!util::folder_is_full(folder)) return util::Ok{};
  util::append_log("qpdf 寫出的檔案不完整，磁碟已滿：" + written.string());
  return util::disk_full_error(folder);
}

// The failure of a file qpdf wrote with `kept` pages where `expected` were due.
util::Error pages_lost(uint32_t expected, uint32_t kept) {
  return make_error(pages_lost_text(expected, kept), "qpdf 處理後頁數不符：應有 " +
                                                         std::to_string(expected) + " 頁，得到 " +
                                                         std::to_string(kept) + " 頁");
}

}  // namespace

util::Result<uint32_t> qpdf_page_count(const fs::path& pdf, const std::string& password) {
  auto listing = qpdf_page_listing(pdf, password);
  if (!listing) return listing.error();
  return listing->pages;
}

util::Status check_qpdf_output(const fs::path& written, std::optional<uint32_t> expected,
                               const std::string& password) {
  util::Result<PageListing> read = qpdf_page_listing(written, password);
  if (!read) {
    util::append_log("qpdf 寫出的檔案無法再開啟：" + log_text(read.error()));
    if (auto room = check_room(written); !room) return room;
    return read.error();
  }
  if (expected) {
    const auto count = file_page_count(written, password);
    const uint32_t kept = std::min(read->pages, count.value_or(read->pages));
    if (kept < *expected) {
      if (auto room = check_room(written); !room) return room;
      return pages_lost(*expected, kept);
    }
  }
  // A file qpdf wrote opens again without a repair: warnings on reading it
  // back (a trailer without /Size, say) mean other readers may refuse it.
  if (read->run.warned && !read->run.warnings.empty()) {
    const std::string& text = read->run.warnings;
    util::append_log("qpdf 寫出的檔案要修復才能開啟：" + util::flatten_line_breaks(text));
    return make_error(qpdf_failure_text(text), text);
  }
  return util::Ok{};
}

util::Status check_pages_kept(const fs::path& written, std::optional<uint32_t> expected,
                              const std::string& password) {
  if (!expected) return util::Ok{};
  const auto count = file_page_count(written, password);
  if (count && *count >= *expected) return util::Ok{};
  if (auto room = check_room(written); !room) return room;
  if (!count) return util::Ok{};
  return pages_lost(*expected, *count);
}

util::Status check_qpdf_written(const fs::path& written, const QpdfRun& run, bool on_copies,
                                std::optional<uint32_t> expected, const std::string& password) {
  // On a disk that is (almost) full the file may be cut short without a
  // word from qpdf: it is read back whole.
  if (run.warned || on_copies || util::folder_is_full(written.parent_path()))
    return check_qpdf_output(written, expected, password);
  return check_pages_kept(written, expected, password);
}

util::Status keep_readable_by_qpdf(const fs::path& pdf) {
  if (qpdf_page_count(pdf).ok()) return util::Ok{};
  // The pages-only copy would drop the restrictions the author set. PDFium
  // wrote the file, so PDFium reads it (qpdf has just refused it).
  {
    auto doc = open_pdf_file(pdf);
    if (!doc || is_encrypted(doc.value())) return util::Ok{};
  }
  util::WorkFiles files;
  auto copy = pdfium_written_copy(files, pdf, WrittenCopy::kPagesOnly);
  if (!copy || !qpdf_page_count(copy.value())) return util::Ok{};
  util::append_log("PDFium 寫出的檔案 qpdf 無法讀取，改存重建頁面的副本");
  if (std::rename(copy->c_str(), pdf.c_str()) != 0) return util::os_error(errno);
  return util::Ok{};
}

}  // namespace engine
