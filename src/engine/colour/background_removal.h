// Background removal by editing page content where it stands.
//
// A fill that covers more than a quarter of the page (its path's bounds,
// in the page's default space, larger than a quarter of the page's
// visible box) is a background: it is painted white instead, inside a
// q … Q of its own, so the graphics state that follows is the same as
// before. Every other operator and resource stays as written: colour
// spaces, text, clips, masks and functions are never touched. A fill
// painted inside a text clip is the text's paint and stays. A form the
// page draws whose box shows more than a quarter of the page (a page set
// on a sheet of several) is looked into the same way; where it has a
// background it is drawn through a copy without it, and the form itself
// stays for its other uses.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// The content with every fill whose bounds' area exceeds `largest` made
// white; the content unchanged when it has none (or they are white
// already); nullopt when the content cannot be read through. A fill in one
// of the spaces named in `paints_nothing` (with "/") marks nothing and
// stays so.
std::optional<std::string> content_without_background(
    std::string_view content, double largest, const std::set<std::string>& paints_nothing = {});

// Edits each page's content in place (pages sharing content with the same
// outcome share the edited stream); a page whose content cannot be read
// keeps it. The number of pages edited.
size_t remove_page_backgrounds(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

}  // namespace engine
