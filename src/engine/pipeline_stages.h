// The output pipeline's steps for runs that assemble their pages another
// way (the split cuts every part from one assembled file): the checks, the
// assembly, and every stage after it up to the final placement. See
// engine/output_pipeline.h for the stages and their rules.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// The checks made before any file is touched (pages, password, crop,
// letterhead).
util::Status check_output_request(const std::vector<config::PageRef>& pages,
                                  const config::OutputOptions& options);

// qpdf's warnings of these steps are added to *warnings when given.

// The pages, in order and turned, as one file at `working` (a byte copy
// when they are one whole file unturned); a merge keeps every file's
// outline, layers and structure tree. `titles` name the merged files in
// the log.
util::Status assemble_output_pages(util::WorkFiles& files,
                                   const std::vector<config::PageRef>& pages,
                                   const std::filesystem::path& working,
                                   std::vector<std::string>* warnings = nullptr,
                                   const config::BookmarkTitles& titles = {});

// Every stage after the assembly on `working`, which holds `selected`
// (whose sources name the per-file bookmarks), then the placement at
// `target`. The result is the path written.
util::Result<std::filesystem::path> run_stages_after_assembly(
    util::WorkFiles& files, const std::filesystem::path& working,
    const std::vector<config::PageRef>& selected, const config::OutputOptions& options,
    const OutputTarget& target, const config::BookmarkTitles& titles,
    std::vector<std::string>* warnings = nullptr);

}  // namespace engine
