// The colour spaces a content stream may set by name, read from its
// resources for the gray content edit (gray_content.h).
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/colour/gray_content.h"
#include "engine/colour/srgb_profiles.h"
#include "engine/qpdf/object_walk.h"

namespace engine {

// The colour spaces of a resource dictionary its content may set by name.
// An uncoloured pattern over RGB or CMYK is listed only where the name of
// its gray form is free in the dictionary (or names that form already).
// An ICC space counts as gray with one channel, as DeviceRGB with three
// where PDFium reads it so; a space that paints nothing as
// NamedSpace::kPaintsNothing. A space the
// walk stops in (one that names itself) is not listed: content setting it is
// not plain.
NamedSpaces spaces_of(QPDFObjectHandle resources, SrgbProfiles& profiles, ObjectWalk& walk);
NamedSpaces spaces_of(QPDFObjectHandle resources, SrgbProfiles& profiles);

// Whether colours in the space never mark a page: a separation or DeviceN
// space whose colourants are all /None.
bool paints_nothing(QPDFObjectHandle space);

// Names [/Pattern /DeviceGray] kGrayPatternSpace in the resources, where
// content made gray sets it.
void add_gray_pattern_space(QPDFObjectHandle resources);

}  // namespace engine
