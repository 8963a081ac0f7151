// Saving a document split into parts of the same number of pages (the last
// may be shorter): the pages are assembled once and qpdf cuts that file
// into every part in one run, each part keeping only its pages' objects, the
// bookmarks and link targets that point into it, the structure elements of
// its pages and the document's own catalog entries, its layers among them
// (split_navigation.h).
// Each part's remaining stages then run on its small file, several parts at
// once. Other splits (parts of any size) run the whole pipeline per part.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "util/result.h"

namespace engine {

// Whether the parts are cut in one run: two or more, every part but the
// last as long as the first and the last not longer.
bool parts_cut_at_once(const std::vector<std::vector<config::PageRef>>& parts);

// Part k goes to targets[k] as run_output_pipeline would write it (with
// options.page_range applied to each part). The paths written, in order.
// Whole or absent: on a failure (the message names the part's target as the
// pipeline's does) or a stop before the last part is in place (the targets'
// save, save_set.h: checked between parts, kStopped) no part stays, and
// nothing of the run in work. Once the last part is in, the parts stay
// whatever stop comes (a save told its number of files keeps them then).
util::Result<std::vector<std::filesystem::path>> run_split_output(
    const std::vector<std::vector<config::PageRef>>& parts, const config::OutputOptions& options,
    const std::vector<OutputTarget>& targets, const config::BookmarkTitles& titles,
    std::vector<std::string>* warnings = nullptr);

}  // namespace engine
