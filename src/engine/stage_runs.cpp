/*
 * Applies one output stage to the working copy. It either has qpdf write a fresh stage file that
 * is renamed over the working copy, or opens the copy in PDFium, lets a callback change it and
 * saves it to an output file. run_qpdf_stage goes through run_with_written_copies, so each attempt
 * checks qpdf's result and the pages it warned about before anything replaces the working copy.
 */
#include "engine/stage_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/document_ops.h"
#include "engine/guards/pages_kept.h"
#include "engine/page_guards.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/written_copies.h"
#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace engine {

namespace fs = std::filesystem;
using util::make_error;
using util::Status;

Status replace_working_copy(const fs::path& stage_file, const fs::path& working,
                            const std::string& prefix) {
  if (std::rename(stage_file.c_str(), working.c_str()) != 0)
    return util::os_error(errno, prefix, working.parent_path());
  return util::Ok{};
}

Status run_qpdf_stage(util::WorkFiles& files, const fs::path& working, const StageArgs& args,
                      std::vector<std::string>* warnings, const std::string& copy_prefix) {
  fs::path stage = files.make("pdf");
  // The page count before the run lets check_qpdf_written compare the stage file with it.
  const auto before = file_page_count(working);
  auto ran = run_with_written_copies(
      files, {working}, [&](const std::vector<fs::path>& in, bool on_copies) -> Status {
        auto r = run_qpdf(args(in.front(), stage));
        if (!r) return r.error();
        keep_qpdf_warnings(r.value(), warnings);
        if (auto s = check_qpdf_written(stage, r.value(), on_copies, before); !s) return s;
        return check_warned_pages(*r, on_copies, in.front(), stage);
      });
  // On any failure the stage file is not renamed, and the working copy stays as it was.
  if (!ran) return ran.error();
  return replace_working_copy(stage, working, copy_prefix);
}

Status pdfium_stage(const fs::path& working, const fs::path& out,
                    const std::function<Status(PdfDoc&)>& work) {
  auto doc = open_pdf_file(working);
  if (!doc) return doc.error();
  PdfDoc current = std::move(doc.value());
  // A failing callback returns before out is opened, so no output file is created.
  if (auto done = work(current); !done) return done.error();
  util::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return util::os_error(errno, {}, out.parent_path());
  int error = pdfium::save_pdf_to_fd(current, fd.get());
  close_pdf_doc(current);
  // The close result counts only when saving succeeded, so a save error is never replaced by a
  // later close error.
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0) return util::Ok{};
  // Any failure removes the partly written output.
  unlink(out.c_str());
  // A negative code from the save is not an errno value and gets a fixed message; a positive one
  // is reported as an OS error.
  if (error < 0) return make_error("PDF 存檔失敗");
  return util::os_error(error, {}, out.parent_path());
}

}  // namespace engine
