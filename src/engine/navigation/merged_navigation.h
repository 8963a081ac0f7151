// What a merged file keeps of the files merged into it. qpdf's merge keeps
// the first file's catalog alone: its outline, layers and structure tree.
// The later files' are added to the merged file as an incremental update,
// written in qpdf's text of the objects:
// - their outline items (those pointing at pages merged, or with such a
//   descendant) after the first file's, in file order;
// - their optional-content layers with their default states
//   (merged_layers.h);
// - their structure trees, joined under the first file's root with their
//   parent-tree numbers renumbered; where a file's tree cannot be joined
//   (none, or past a bound), the merged file no longer claims to be tagged.
// - their links that name destinations, where the first file or theirs has
//   named destinations: given the destination explicitly (merged_links.h),
//   since the names the merged file has are the first file's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace engine {

// A source of a merged file: its pages `pages` (0-based) are the merged
// file's pages at `positions` (0-based), in the same order. `label` names
// it in the log as the user knows it (its place in the merge and its
// title), never by the working file's name.
struct MergedSource {
  std::filesystem::path path;
  std::vector<uint64_t> pages;
  std::vector<uint64_t> positions;
  std::string label;
};

// `sources` in merge order, the first the one whose catalog the merged file
// has. With no later source holding an outline, layers, a structure tree
// or links to mend, and no claim to be tagged to withdraw, the merged file stays
// untouched; so it does when it cannot take an update (encrypted, or read
// other than expected). Fails only when the update cannot be written (the
// file then stays as it was).
util::Status add_merged_navigation(const std::filesystem::path& merged,
                                   const std::vector<MergedSource>& sources);

// The layers of every one of `sources`, with their default states, joined
// with the file's own: for a file whose pages were copied in by PDFium or
// qpdf (sheets, a letterhead, the preview's first pages), which leave the
// sources' catalogs behind. Nothing else is carried. Fails as
// add_merged_navigation does.
util::Status carry_source_layers(const std::filesystem::path& merged,
                                 const std::vector<MergedSource>& sources);

}  // namespace engine
