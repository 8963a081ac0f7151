/*
 * Turns the window's save, image-export, save-as and print commands into output jobs for
 * Services::start_output_job. Each starter checks what it needs first: a selected document, a
 * usable save folder or a chosen printer. It then copies the page lists and options into a job
 * value, sets the status busy text and passes a JobLink so results come back as events. Save-as
 * takes two steps: start_save_as parks a copy in output.pending_save_as and opens a dialog, and
 * on_save_as_chosen consumes that copy once a path arrives.
 */
#include "app/output/output_starters.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/output/output_jobs.h"
#include "app/output/output_state.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/result.h"
#include "util/white_space.h"

namespace app {

namespace {

// The job reports back through a copy of the window's event sender and repaint handle.
JobLink job_link(const AppState& s) { return JobLink{s.event_sender, s.repaint}; }

config::BookmarkTitles bookmark_titles(const AppState& s) {
  // Bookmark titles go along only while config.marks is on; otherwise the job gets an empty set of
  // titles.
  return s.config.marks ? s.docs.source_titles : config::BookmarkTitles{};
}

// Images and paper carry no encryption and keep their pictures as they are.
config::OutputOptions unprotected_options(const AppState& s) {
  // Starts from a copy of the saved options, so only the fields reset below differ from what a PDF
  // save uses.
  config::OutputOptions o = s.config.options;
  o.pw_on = false;
  o.open_pw.clear();
  o.no_print = false;
  o.no_copy = false;
  o.size = 0;
  return o;
}

}  // namespace

std::optional<fs::path> ensure_save_folder(AppState& s, Services& sv) {
  // Surrounding white space is trimmed first; an empty or relative result fails here with a status
  // message, before anything is created.
  fs::path folder(std::string(util::trim_white_space(s.config.dir)));
  if (!folder.is_absolute()) {
    s.status.push_failure("請先指定存檔資料夾");
    return std::nullopt;
  }
  std::error_code ec;
  // Missing parents are created too; the error code, not an exception, reports failure.
  fs::create_directories(folder, ec);
  // If creation reported no error but the path is not a directory, not_a_directory is set; the
  // trailing !ec keeps is_directory's own error when that check itself failed.
  if (!ec && !fs::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    // The full OS detail goes only to the log; the status line shows the shorter text.
    const util::Error error = util::os_error(ec.value(), "資料夾無法使用：", folder);
    util::append_log(error.text + "；" + error.detail);
    s.status.push_failure(error.text);
    return std::nullopt;
  }
  // The configuration is saved only after the folder checks out.
  sv.save_config(s.config);
  return folder;
}

void start_save_job(AppState& s, Services& sv, bool all) {
  // A single save with nothing selected does nothing and shows no message; the folder is checked
  // only after this.
  if (!all && !s.docs.selected_document()) return;
  auto folder = ensure_save_folder(s, sv);
  if (!folder) return;
  SaveJob job;
  // Keeps the documents' order; job.documents and job.page_lists get one entry per taken document,
  // in the same order, and a single save takes only selected_entry.
  for (size_t i = 0; i < s.docs.documents.size(); ++i) {
    if (!all && i != s.docs.selected_entry) continue;
    const DocumentEntry& d = s.docs.documents[i];
    job.documents.push_back(DocumentToSave{d.output_name, d.pages});
    job.page_lists.push_back(d.pages);
  }
  job.options = s.config.options;
  job.folder = *folder;
  job.titles = bookmark_titles(s);
  job.split = s.config.split;
  job.split_n = s.config.split_n;
  job.split_ranges = s.config.split_ranges;
  s.status.busy_text = "儲存中…";
  // The job is moved away here, so every field must be set before this call.
  sv.start_output_job(std::move(job), job_link(s));
}

void start_image_export_job(AppState& s, Services& sv, uint8_t format) {
  const DocumentEntry* d = s.docs.selected_document();
  if (!d) return;
  // The folder is checked after the selection, so no folder error appears without a document.
  auto folder = ensure_save_folder(s, sv);
  if (!folder) return;
  ImageExportJob job;
  job.name = d->output_name;
  job.pages = d->pages;
  job.options = unprotected_options(s);  // the job names the overlays' document
  job.folder = *folder;
  // The resolution comes from the page view's image setting, not from the saved options.
  job.dpi = s.page_view.image_dpi;
  job.format = format;
  job.page_lists = {d->pages};
  s.status.busy_text = "輸出圖片中…";
  sv.start_output_job(std::move(job), job_link(s));
}

void start_save_as(AppState& s, Services& sv) {
  const DocumentEntry* d = s.docs.selected_document();
  // While a native dialog is open nothing happens, so a second click cannot replace the pending
  // copy under an open dialog.
  if (!d || s.floating.native_dialog_open) return;
  const std::string stem = config::title_to_file_name(d->output_name);
  std::string dir(util::trim_white_space(s.config.dir));
  DialogRequest request;
  request.purpose = DialogPurpose::kSaveAs;
  request.kind = DialogKind::kSaveFile;
  request.filters = {DialogFilter{"PDF", {"pdf"}}};
  // Example: dir "out" and stem "Report" start the dialog at out/Report.pdf; an empty dir gives
  // just Report.pdf.
  request.start = dir.empty() ? fs::path(stem + ".pdf") : fs::path(dir) / (stem + ".pdf");
  // The pages are copied now, so edits made while the dialog is open do not change what gets
  // saved.
  s.output.pending_save_as = PendingSaveAs{stem, d->pages};
  request_dialog(s, sv, std::move(request));
}

void on_save_as_chosen(AppState& s, Services& sv, const fs::path& target) {
  // An answer with no pending document, because it was never asked for or was already used, is
  // ignored.
  if (!s.output.pending_save_as) return;
  PendingSaveAs chosen = std::move(*s.output.pending_save_as);
  // Cleared before the job starts, so a repeated answer cannot start a second save.
  s.output.pending_save_as.reset();
  SaveAsJob job;
  job.options = s.config.options;
  job.options.doc_label = std::move(chosen.name);
  job.target = target;
  job.titles = bookmark_titles(s);
  // page_lists must be filled before chosen.pages is moved into job.pages on the next line.
  job.page_lists = {chosen.pages};
  job.pages = std::move(chosen.pages);
  s.status.busy_text = "儲存中…";
  sv.start_output_job(std::move(job), job_link(s));
}

void start_print_job(AppState& s, Services& sv) {
  const DocumentEntry* d = s.docs.selected_document();
  // An empty printer name means none is chosen, and no job starts.
  if (!d || s.output.print_printer.empty()) return;
  PrintJob job;
  job.name = d->output_name;
  job.pages = d->pages;
  job.options = unprotected_options(s);
  // The label is the file-name form of the title, as save-as uses.
  job.options.doc_label = config::title_to_file_name(d->output_name);
  job.printer.printer_name = s.output.print_printer;
  job.printer.copies = s.output.print_copies;
  job.printer.duplex = s.output.print_duplex;
  job.printer.monochrome = s.output.print_monochrome;
  job.page_lists = {d->pages};
  s.status.busy_text = "送往印表機…";
  sv.start_output_job(std::move(job), job_link(s));
}

}  // namespace app
