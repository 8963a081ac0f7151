// Writing a file that qpdf's library holds in this process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "util/result.h"

namespace engine {

// Writes `pdf` to `out` (created private, replaced when there) with
// qpdf's writer after `configure` has set the writer's options. A write the
// file system refuses is its error against `out`'s folder (a full disk
// stays one); a failure of qpdf's is logged after `log_prefix` and returned
// as a qpdf failure.
util::Status write_qpdf(QPDF& pdf, const std::filesystem::path& out,
                        const std::function<void(QPDFWriter&)>& configure,
                        const std::string& log_prefix);

}  // namespace engine
