// PDFium saves every object of a document on its own. Its file is written
// again here by qpdf's library, in this process and from memory, with
// object streams (sheets of a long manual come out a tenth smaller), where
// a qpdf process would read the saved file back piece by piece.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace engine {

// Writes `saved`, a whole file PDFium saved with `pages` pages, to `out`
// with object streams; `saved` is gone afterwards. Answers false when it
// did, or when that came out larger and `saved` took the place of `out`;
// true when `saved` took it because qpdf read it with warnings, read
// another number of pages, or failed (a qpdf process, which repairs and
// checks what it writes, may try again). A write or rename the file
// system refuses is the error.
util::Result<bool> pack_saved_file(const std::filesystem::path& saved, uint32_t pages,
                                   const std::filesystem::path& out);

}  // namespace engine
