// The text colours of a form's default appearances (/DA), made gray.
//
// A viewer that makes a field's appearance itself (the form asks for it
// with /NeedAppearances, or the field has none) draws the field's text in
// the colour its /DA names; in a gray output that colour must be gray
// too. The field, its parents and the form's own default are changed;
// the fields' borders and backgrounds are annotation colours
// (annotation_entries.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// The default appearance with each RGB or CMYK colour (rg RG k K) turned
// into the gray of its luma (g G); nullopt when nothing changes or it
// cannot be read.
std::optional<std::string> gray_default_appearance(std::string_view da);

// Every /DA of the form (its fields and their kids) and of the pages'
// widgets (and their parents) made gray.
void gray_field_texts(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

}  // namespace engine
