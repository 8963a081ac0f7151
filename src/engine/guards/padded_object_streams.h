// Files whose object streams inflate far past the objects they hold.
//
// PDFium decodes an object stream whole, and keeps it, when it first reads
// one of its objects: a few streams padded to inflate to hundreds of MB
// each cost opening the file gigabytes. Before a stage's first PDFium open
// of a source, qpdf's library decodes each object stream the cross-
// reference data names up to a bound; a source with a stream past it is
// used as a copy written through qpdf with each such stream cut a bound
// past its last object's start, so PDFium reads the same objects at a
// small cost.
#pragma once

#include <filesystem>
#include <vector>

#include "config/shared_types.h"

#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// An object stream decoded past this is padded: it is cut this far past
// the start of the last object its index lists.
inline constexpr size_t kObjectStreamBound = size_t{32} << 20;
// An index that puts an object further in is a padded file's, refused.
inline constexpr size_t kMostObjectStreamCut = size_t{256} << 20;

// `source` itself, or such a copy of it in `files`. A padded stream whose
// index cannot be read or lies as above, or whose objects do not read
// cleanly once cut, has the file refused as qpdf's failure ("PDF 處理失敗：
// {name}：檔案內容無法處理" to the user); a full disk is its own error. A
// file qpdf cannot read, or has to repair, is `source` (PDFium's road).
util::Result<std::filesystem::path> source_without_padding(util::WorkFiles& files,
                                                           const std::filesystem::path& source);

// The pages with each source given by source_without_padding.
util::Result<std::vector<config::PageRef>> pages_without_padding(
    util::WorkFiles& files, const std::vector<config::PageRef>& pages);

}  // namespace engine
