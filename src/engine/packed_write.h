// PDFium saves every object of a document on its own. Its bytes are
// written again here by qpdf's library, in this process and from memory,
// with object streams (sheets of a long manual come out a tenth smaller),
// where a qpdf process would read the saved file back first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/result.h"

namespace engine {

// Writes `bytes`, a whole file PDFium saved with `pages` pages, to `out`
// with object streams. Answers false when it did, or when that came out
// larger and the bytes were written as they are; true when the bytes were
// written as they are because qpdf read them with warnings, read another
// number of pages, or failed (a qpdf process, which repairs and checks
// what it writes, may try again). A write the file system refuses is the
// error.
util::Result<bool> write_packed_or_as_saved(const std::vector<uint8_t>& bytes, uint32_t pages,
                                            const std::filesystem::path& out);

}  // namespace engine
