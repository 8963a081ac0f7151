// Colour spaces that PDFium reads as gray, made DeviceGray for grayscale.
//
// PDFium reads a CalGray colour as gray, its value unchanged (no gamma, no
// white point), so naming DeviceGray in its place changes nothing PDFium
// draws; other viewers draw CalGray through its white point, with a tint.
#pragma once

#include <set>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// Every CalGray space named in the resources' /ColorSpace, and in those of
// the forms they draw (and their pictures' own), becomes /DeviceGray;
// `seen` holds the objects done, for calls on the pages of one file.
// Throws what qpdf throws.
void make_cal_gray_device_gray(QPDFObjectHandle resources, std::set<QPDFObjGen>& seen);

}  // namespace engine
