// qpdf's work on files that PDFium reads better.
//
// qpdf refuses some files that PDFium opens and repairs (a loop in the page
// tree, a page resource it cannot copy, cross-reference damage, encryption
// it does not take), its repairs can drop pages, and a file it repairs with
// warnings can come out in a form that no reader but PDFium opens. A plain
// save keeps such files as byte copies; the other roads through the output
// pipeline run their qpdf work through here: when the work fails on its
// input, it runs again on the form PDFium writes of that input, and only
// then fails, with the first failure's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/qpdf/qpdf_runner.h"
#include "util/result.h"
#include "util/work_files.h"

namespace engine {

namespace fs = std::filesystem;

// How PDFium writes its copy: the document saved as it stands (its
// cross-reference data rebuilt, its encryption kept); its pages imported
// into a new document (a fresh page tree; the document's encryption,
// bookmarks and form are left behind); or, last, each page drawn as a whole
// onto a new page of the same boxes and turn (its annotations flattened
// into it, its links gone), so qpdf reads none of the page's own objects.
enum class WrittenCopy { kSaved, kPagesOnly, kPagesAsForms };

// The copy, in a new work file of `files`. PDFium's open and save messages.
util::Result<fs::path> pdfium_written_copy(util::WorkFiles& files, const fs::path& pdf,
                                           WrittenCopy kind);

// A file whose pages name objects qpdf does not find (qpdf_page_reading.h)
// is replaced by the first of PDFium's copies that qpdf reads whole, for a
// stage that hands the file to qpdf as it stands; any other file, or one
// no copy serves, stays as it is. PDFium's messages (a full disk among
// them).
util::Status take_pdfium_copy_where_qpdf_misreads(util::WorkFiles& files, const fs::path& pdf);

// A file whose page tree qpdf reads as other pages than the window shows
// (one that loops or refers to itself: qpdf refuses it, or counts another
// number of pages than PDFium) is replaced by the first of PDFium's copies
// (saved, then pages only) that qpdf counts as PDFium does; any other file,
// or one no copy serves, stays as it is. PDFium's messages (a full disk
// among them).
util::Status take_pdfium_copy_where_qpdf_counts_otherwise(util::WorkFiles& files,
                                                          const fs::path& pdf);

// Runs `work` with `inputs`; when it fails, again with every input replaced
// by its copies in the order above, until one run succeeds. An input PDFium
// cannot open either stays as it is. `on_copies` tells the work which round
// it is in (false: the inputs as given). When every run fails, the first
// failure is the result (its detail, qpdf's whole text, logged once and
// left out of it). A full disk (kDiskFull, or a first failure on a work
// folder without room) ends the rounds at once: copies need room too.
using WorkOnInputs =
    std::function<util::Status(const std::vector<fs::path>& inputs, bool on_copies)>;
util::Status run_with_written_copies(util::WorkFiles& files, const std::vector<fs::path>& inputs,
                                     const WorkOnInputs& work);

// The page count qpdf reads from a file (with the password when given).
// Its failure: qpdf's "PDF 處理失敗：…".
util::Result<uint32_t> qpdf_page_count(const fs::path& pdf, const std::string& password = {});

// qpdf's repair of a damaged file can drop pages and still report success
// (exit code 3): PDFium must count at least `expected` pages in a file qpdf
// wrote. An unknown count (a file that needs a password) is not checked.
// Message: pages_lost_text.
util::Status check_pages_kept(const fs::path& written, std::optional<uint32_t> expected,
                              const std::string& password = {});

// A file that qpdf wrote is usable when qpdf opens it again without a
// warning and both qpdf and PDFium count at least `expected` pages in it
// (an unknown count is not checked).
// Messages: qpdf's "PDF 處理失敗：…", pages_lost_text.
util::Status check_qpdf_output(const fs::path& written, std::optional<uint32_t> expected,
                               const std::string& password = {});

// check_qpdf_output at the cost the case needs, for a file that `run`
// wrote. It is read back with qpdf only when the run warned (qpdf repaired
// what it read, and what it writes of a repair may not open again), ran
// on PDFium's copies, or wrote onto an almost full disk (qpdf then ends
// without a word, its file cut short: that failure is kDiskFull's). A run that read its input
// without a word writes a file it reads again: then only PDFium's page count is checked against
// `expected` (qpdf's repairs, which can drop pages, warn; the count is
// checked all the same).
util::Status check_qpdf_written(const fs::path& written, const QpdfRun& run, bool on_copies,
                                std::optional<uint32_t> expected, const std::string& password = {});

// A file PDFium wrote (a page content stage) whose structure qpdf cannot
// read, such as a page tree that loops, is replaced by its pages-only copy
// when qpdf reads that; otherwise, and when the file is encrypted (the copy
// would drop the author's restrictions), it stays as it is.
util::Status keep_readable_by_qpdf(const fs::path& pdf);

}  // namespace engine
