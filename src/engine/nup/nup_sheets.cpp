#include "engine/nup/nup_sheets.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/document_ops.h"
#include "engine/guards/annotation_survey.h"
#include "engine/guards/pages_kept.h"
#include "engine/navigation/carried_layers.h"
#include "engine/nup/appearances_to_make.h"
#include "engine/page_guards.h"
#include "engine/pipeline_plan.h"
#include "engine/qpdf/packed_write.h"
#include "engine/qpdf/qpdf_page_reading.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/stage_runs.h"
#include "engine/written_copies.h"
#include "pdfium/pdfium_api.h"
#include "pdfium/qpdf_file.h"
#include "platform/freed_memory.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/os_error.h"

namespace engine {
namespace {

using config::OutputOptions;
using util::Status;

Status write_whole_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const int error = util::write_new_or_truncate(
      path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, 0600);
  if (error != 0) return util::os_error(error, {}, path.parent_path());
  return util::Ok{};
}

Status lay_pages_on_sheets(PdfDoc& doc, const OutputOptions& o, bool reload) {
  if (reload) {
    // The sheets take page 1's size as the library sees it after the crop.
    auto bytes = pdfium::save_pdf_to_bytes(doc);
    if (!bytes) return bytes.error();
    auto again = pdfium::load_pdf_from_bytes(std::move(bytes.value()));
    if (!again) return again.error();
    doc = std::move(again.value());
  }
  // A page that shows as 0 × 0 would be scaled without bound onto its cell.
  if (auto sized = give_pages_usable_size(doc); !sized) return sized.error();
  PageSize first = page_size(doc, 0);
  NupLayout layout = nup_layout(o.nup, first.width, first.height);
  auto sheets = import_pages_n_up(doc, layout.sheet_w, layout.sheet_h, layout.across, layout.down);
  if (!sheets) return sheets.error();
  doc = std::move(sheets.value());
  return util::Ok{};
}

// Sheets carry page content only: form values, stamps and comments would
// vanish unless they are made part of the content first. qpdf does that
// best (it also draws form fields that lack an appearance), but it refuses
// some files that PDFium reads (damaged cross-reference data, an encrypted
// attachment) and its repairs can drop pages; PDFium then flattens. Called
// where the annotation survey found something to flatten; answers whether
// PDFium still has to.
util::Result<bool> flatten_before_sheets(util::WorkFiles& files, const fs::path& working) {
  uint32_t pages = 0;
  const AppearancesToMake wanted = appearances_to_make(working);
  {
    auto doc = open_pdf_file(working);
    if (!doc) return doc.error();
    if (!has_annotations(doc.value())) return false;
    pages = page_count(doc.value());
    // qpdf makes appearances for form fields only: a highlight or a square
    // without one would be dropped, where the window draws it.
    if (make_annotation_appearances(doc.value(), wanted)) {
      auto bytes = pdfium::save_pdf_to_bytes(doc.value());
      if (!bytes) return bytes.error();
      if (auto written = write_whole_file(working, bytes.value()); !written) return written.error();
    }
  }
  // A page naming objects qpdf does not find would lose them.
  if (qpdf_misses_page_objects(working)) return true;
  fs::path stage = files.make("pdf");
  auto ran = run_qpdf({path_to_qpdf_arg(working), "--generate-appearances",
                       "--flatten-annotations=all", path_to_qpdf_arg(stage)});
  if (!ran) {
    util::append_log("qpdf 無法攤平註解，改用 PDFium：" + ran.error().text + "；" +
                     ran.error().detail);
    return true;
  }
  // What qpdf read with a warning may be missing from the pages it wrote.
  if (ran->warned && !pdfium_pages_kept(working, stage)) return true;
  if (auto kept = check_pages_kept(stage, pages); !kept) {
    if (kept.error().kind == util::ErrorKind::kDiskFull) return kept.error();
    return true;
  }
  if (auto placed = replace_working_copy(stage, working, {}); !placed) return placed.error();
  return false;
}

// Sheets are a new document, without the encryption of the pages they
// carry. Every other way through the pipeline keeps a source's encryption
// (and so the restrictions its author set), so sheets keep it too: a copy of
// the pages before they go on sheets lends its encryption afterwards. Empty
// when the pages are not encrypted.
util::Result<fs::path> keep_encryption_source(util::WorkFiles& files, const fs::path& working) {
  const pdf_structure::QpdfEncryption e = pdf_structure::qpdf_encryption(working);
  if (e != pdf_structure::QpdfEncryption::kEncrypted &&
      e != pdf_structure::QpdfEncryption::kNeedsPassword)
    return fs::path();
  fs::path copy = files.make("pdf");
  if (auto copied = util::copy_file_with_message(working, copy); !copied) return copied.error();
  return copy;
}

// Encryption that qpdf cannot copy (it needs a password nobody gave) is
// left out: the sheets are still saved.
void restore_encryption(util::WorkFiles& files, const fs::path& working, const fs::path& source,
                        std::vector<std::string>* warnings) {
  auto copied = run_qpdf_stage(
      files, working,
      [&](const fs::path& in, const fs::path& out) {
        return std::vector<std::string>{path_to_qpdf_arg(in),
                                        "--copy-encryption=" + path_to_qpdf_arg(source),
                                        "--encryption-file-password=", path_to_qpdf_arg(out)};
      },
      warnings);
  if (!copied)
    util::append_log("併頁後無法保留原檔的加密：" + copied.error().text + "；" +
                     copied.error().detail);
}

}  // namespace

util::Result<bool> put_pages_on_sheets(util::WorkFiles& files, const OutputOptions& o,
                                       const fs::path& working, std::vector<std::string>* warnings,
                                       const std::function<Status(PdfDoc&)>& before_sheets) {
  bool flatten_here = false;
  uint32_t sheets = 0;
  std::optional<AnnotationSurveyRun> survey;
  // The sheets are a new document: the pages' layers travel with page 1.
  const bool layers_carried = attach_layers_to_first_page(working);
  auto source = keep_encryption_source(files, working);
  if (!source) return source.error();
  const fs::path encryption_source = source.value();
  // `guess`: the pages go onto sheets on the guess that nothing needs
  // flattening (links alone draw nothing, and many long documents carry
  // only links); qpdf looks for annotations to flatten while PDFium saves
  // the sheets, from when the pages' own document is closed: the two never
  // hold a whole document each at once.
  const auto stage = [&](const fs::path& out, bool guess) {
    return pdfium_stage(working, out, [&](PdfDoc& doc) -> Status {
      if (flatten_here) {
        if (auto f = flatten_annotations(doc); !f) return f.error();
        // The flattened pages are read again from their saved form.
        auto bytes = pdfium::save_pdf_to_bytes(doc);
        if (!bytes) return bytes.error();
        auto again = pdfium::load_pdf_from_bytes(std::move(bytes.value()));
        if (!again) return again.error();
        doc = std::move(again.value());
      }
      if (before_sheets)
        if (auto c = before_sheets(doc); !c) return c.error();
      if (auto put = lay_pages_on_sheets(doc, o, static_cast<bool>(before_sheets)); !put)
        return put.error();
      sheets = page_count(doc);
      if (guess) {
        platform::give_back_freed_memory();
        survey.emplace(working);
      }
      return util::Ok{};
    });
  };
  const fs::path saved = files.make("pdf");
  auto done = stage(saved, true);
  // A guess that failed before the survey began fails the same way
  // after a flattening.
  const bool flatten = survey && survey->answer();
  survey.reset();  // qpdf's objects are freed before the sheets are packed
  if (flatten) {
    // Where the survey finds something, the sheets are made again from
    // the flattened pages.
    auto flattened = flatten_before_sheets(files, working);
    if (!flattened) return flattened.error();
    flatten_here = flattened.value();
    done = stage(saved, false);
  }
  if (!done) return done.error();
  util::Result<bool> unpacked = pack_saved_file(saved, sheets, working);
  if (!unpacked) return unpacked.error();
  if (layers_carried)
    if (auto settled = settle_carried_layers(files, working); !settled) return settled.error();
  if (!encryption_source.empty()) restore_encryption(files, working, encryption_source, warnings);
  return unpacked.value();
}

}  // namespace engine
