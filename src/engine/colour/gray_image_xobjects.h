// Picture XObjects made gray where they stand, through qpdf's library.
//
// A picture PDFium reads as plain RGB samples (DeviceRGB or an ICC
// profile PDFium reads as it (srgb_profiles.h), 8 bits, no
// decode array, no colour key mask; stored as they are, behind filters
// qpdf decodes without loss, or as a JPEG alone) gets gray samples, each
// the luma of its pixel: what the object rewrite makes of it, without
// regenerating the pages that draw it. An indexed picture over DeviceRGB
// keeps its samples and gets a palette of the lumas of its colours. Gray
// pictures (DeviceGray, CalGray, a one-channel ICC profile, an indexed
// one over gray) and stencil masks, drawn in the fill colour, stay as they
// are; so do soft masks and masks, which are gray. Anything else is not
// handled: the pages drawing it take the object rewrite.
#pragma once

#include <cstddef>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/colour/srgb_profiles.h"

namespace engine {

enum class ImageXObjectKind {
  kGray,        // nothing to change
  kRgb,         // gray samples
  kIndexedRgb,  // a gray palette
  kOther,       // not handled
};

ImageXObjectKind image_xobject_kind(QPDFObjectHandle image, SrgbProfiles& profiles);

// Makes the picture gray in place: true when it now draws in gray (as it
// did, or changed). False leaves it as it was: a kind not handled, or
// samples that cannot be read. `held` grows by the bytes of new samples
// kept in memory until the file is written; past `max_held` no picture
// takes new samples.
bool make_image_xobject_gray(QPDFObjectHandle image, SrgbProfiles& profiles, size_t& held,
                             size_t max_held);

}  // namespace engine
