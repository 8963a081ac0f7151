// A later file's links in a merged file. qpdf's merge keeps the first
// file's named destinations alone, so a link of a later file that names
// its destination would go nowhere, or to the first file's page of the
// same name (LaTeX and texinfo files all name theirs "1", "section.1",
// "page.3"...). Each such link is given its destination explicitly: the
// merged file's copy of the page it led to, with the same view.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "engine/navigation/merged_navigation.h"
#include "util/result.h"

namespace engine {

// The annotations on the merged file's copies of the pages of
// sources[k], for each k in `later`, whose /Dest, or whose GoTo action's
// /D, is a name or a string: given the explicit destination it stands for
// in that source, as an incremental update of `merged`. A name that does
// not lead to one of the merged pages is taken away: the link goes nowhere
// rather than to another page. The merged file is read once, each
// annotation parsed alone and not kept (engine/qpdf/unkept_objects.h), so a file
// of many links is never held whole. A file that cannot take an update stays untouched; fails
// only when the update cannot be written (the file then stays as it was).
util::Status make_named_links_explicit(const std::filesystem::path& merged,
                                       const std::vector<MergedSource>& sources,
                                       const std::vector<size_t>& later);

}  // namespace engine
