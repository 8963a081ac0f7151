// A crop written as an update appended to the file (engine/pdf_update.h):
// each cropped page's dictionary again, with its new media and crop boxes.
// Everything else, object streams included, stays as it is: nothing is
// rewritten, and the file grows by the page dictionaries alone.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/pipeline_plan.h"
#include "util/result.h"

namespace engine {

// `boxes` holds each page's new box, in page order (nullopt: the page stays
// as it is). The answer is false, the file left as it was, where this way
// does not fit: an encrypted file, one that qpdf reads only with a repair
// or not at all, a page count other than qpdf's, a page whose dictionary
// qpdf does not show. A failed write is an error (the file is cut back).
util::Result<bool> crop_by_update(const std::filesystem::path& pdf,
                                  const std::vector<std::optional<PageBox>>& boxes);

}  // namespace engine
