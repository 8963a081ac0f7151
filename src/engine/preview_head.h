// The first pages of a long output, built before the whole so a preview
// shows at once: the pages that make its first output pages, copied out of
// their sources by PDFium (which reads only what those pages need, where
// the whole's assembly reads every source in full), then every later stage
// as the whole has it, the overlays counting to the whole's page total. The
// pages look as the save of the whole writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "util/result.h"

namespace engine {

// The selected pages (options.page_range applied) that make the first
// `sheets` output pages, and the whole output's page count; nullopt when
// the whole has no more than twice as many output pages, or the range is
// not valid (the whole then reports it).
struct PreviewHead {
  std::vector<config::PageRef> pages;
  uint32_t whole_total = 0;
};
std::optional<PreviewHead> preview_head_pages(const std::vector<config::PageRef>& pages,
                                              const config::OutputOptions& options,
                                              uint32_t sheets);

// Writes the head to `target` (replaced); the path written.
util::Result<std::filesystem::path> run_preview_head(const PreviewHead& head,
                                                     const config::OutputOptions& options,
                                                     const std::filesystem::path& target);

}  // namespace engine
