// How an output stage changes the working copy: a qpdf run writing a stage
// file that takes its place, or a PDFium document saved over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdfium/pdfium_api.h"
#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// Puts a stage's output in place of the working copy. Both live in `work`,
// so a rename does what a copy would, without reading the file again.
// A failure's text starts with `prefix`.
util::Status replace_working_copy(const std::filesystem::path& stage_file,
                                  const std::filesystem::path& working, const std::string& prefix);

// A qpdf stage: `args` (input, stage file) end with the stage file, which
// then replaces the working copy. An input qpdf cannot use is used in the
// form PDFium writes of it (written_copies.h). qpdf's warnings are added to
// *warnings when given.
using StageArgs = std::function<std::vector<std::string>(const std::filesystem::path&,
                                                         const std::filesystem::path&)>;
util::Status run_qpdf_stage(util::WorkFiles& files, const std::filesystem::path& working,
                            const StageArgs& args, std::vector<std::string>* warnings,
                            const std::string& copy_prefix = {});

// A PDFium stage: opens the working copy, lets `work` change it (or put a
// new document in its place) and has PDFium save it straight into `out`,
// with no copy of the whole file held beside the document. What PDFium
// writes is not read back here: the next qpdf run on it (the final
// rewrite with object streams at the latest) reads it anyway, and falls
// back to PDFium's copies when it cannot. A cut file is removed.
util::Status pdfium_stage(const std::filesystem::path& working, const std::filesystem::path& out,
                          const std::function<util::Status(pdfium::PdfDoc&)>& work);

}  // namespace engine
