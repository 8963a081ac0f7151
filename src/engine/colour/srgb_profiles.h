// ICC profiles that draw as RGB with a tone curve per channel.
//
// A three-channel profile with sRGB's primaries (as browsers and office
// programs embed) is read by PDFium, through its colour management, as a
// curve on each channel alone: a sample (r, g, b) reads as (R(r), G(g),
// B(b)). Where that holds, pictures in the profile are made gray from
// those readings, which is what the window's drawing gives; where the
// curves are the identity too, colours set in the profile are DeviceRGB
// colours. PDFium is asked once per profile: the gray axis gives the
// curves, a few colours across the cube check that the channels stay
// apart.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

struct ToneCurves {
  std::array<std::array<uint8_t, 256>, 3> channel;  // red, green, blue
  bool identity = false;                            // each level reads as itself, within one
};

// PDFium's reading of the three-channel profile as curves; nullopt when
// its channels mix, or it cannot be read or asked.
std::optional<ToneCurves> pdfium_profile_curves(const std::string& profile);

class SrgbProfiles {
 public:
  // The curves of `space` when it is [/ICCBased profile] with three
  // channels read as curves alone; nullptr otherwise.
  const ToneCurves* curves(QPDFObjectHandle space);
  // Whether colours in `space` read as the same numbers in DeviceRGB.
  bool is_rgb(QPDFObjectHandle space) {
    const ToneCurves* c = curves(space);
    return c && c->identity;
  }

 private:
  std::map<QPDFObjGen, const ToneCurves*> known_;
  std::map<std::string, std::optional<ToneCurves>> by_bytes_;
};

}  // namespace engine
