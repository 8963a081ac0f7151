// A later file's links in a merged file. qpdf's merge keeps the first
// file's named destinations alone, so a link of a later file that names
// its destination would go nowhere, or to the first file's page of the
// same name (LaTeX and texinfo files all name theirs "1", "section.1",
// "page.3"...). Each such link is given its destination explicitly: the
// merged file's copy of the page it led to, with the same view.
#pragma once

#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/part_copier.h"
#include "engine/whole_document.h"

namespace engine {

// The annotations on `merged_pages` (the merged file's copies of the pages
// of `source`, whose pages `w` holds and `copier` maps) whose /Dest, or
// whose GoTo action's /D, is a name or a string: rewritten to the explicit
// destination it stands for in `source`. A name that does not lead to one
// of the merged pages is taken away: the link goes nowhere rather than to
// another page. The objects changed (an annotation, or what holds a direct
// one) are added to `changed`.
void make_named_links_explicit(WholeDocument& w, QPDF& source, PartCopier& copier,
                               const std::vector<QPDFObjectHandle>& merged_pages,
                               std::vector<QPDFObjectHandle>& changed);

}  // namespace engine
