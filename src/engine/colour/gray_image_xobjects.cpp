/*
 * Sorts an image XObject by how it draws colour and, for the kinds it handles, rewrites it in
 * place so that it draws in gray. image_xobject_kind counts stencil masks and gray spaces as gray
 * already. It counts 8-bit RGB pictures with the default decode and decodable filters as kRgb, and
 * indexed spaces over an RGB base as kIndexedRgb. make_image_xobject_gray switches on that kind:
 * kRgb samples become one luma byte per pixel, and a kIndexedRgb palette becomes a gray lookup.
 * One SrgbProfiles serves both the sorting and the tone curves applied before luma, and any
 * exception thrown during the rewrite comes back as false.
 */
#include "engine/colour/gray_image_xobjects.h"

#include <qpdf/Constants.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/colour/colour.h"
#include "engine/qpdf/qpdf_streams.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// The most pixels of one picture read.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// Non-names give an empty string, so every comparison against a filter or space name simply fails.
std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// Zero, negatives and non-integers give nullopt, so a width times a height is never negative.
std::optional<int64_t> positive(Handle h) {
  if (!h.isInteger() || h.getIntValue() <= 0) return std::nullopt;
  return h.getIntValue();
}

// 'G' for a space that draws gray, 'R' for DeviceRGB or a profile PDFium
// reads as curves on RGB, 0 for any other.
char space_kind(Handle space, SrgbProfiles& profiles) {
  // Of bare names only the two device spaces count; any other name (DeviceCMYK, a named resource)
  // gives 0.
  if (space.isName()) {
    const std::string name = space.getName();
    return name == "/DeviceGray" ? 'G' : name == "/DeviceRGB" ? 'R' : 0;
  }
  if (!space.isArray() || space.getArrayNItems() < 1) return 0;
  const std::string family = name_of(space.getArrayItem(0));
  if (family == "/CalGray") return 'G';
  // An ICC space must be exactly [/ICCBased stream]. A one-component profile is gray whatever its
  // curves; otherwise the space is RGB only when profiles.curves finds curves for it.
  if (family == "/ICCBased" && space.getArrayNItems() == 2) {
    Handle profile = space.getArrayItem(1);
    if (profile.isStream()) {
      Handle n = profile.getDict().getKey("/N");
      if (n.isInteger() && n.getIntValue() == 1) return 'G';
    }
    return profiles.curves(space) ? 'R' : 0;
  }
  return 0;
}

// The curves PDFium reads an RGB space through: none for DeviceRGB.
const ToneCurves* curves_of(Handle space, SrgbProfiles& profiles) {
  // A bare name (DeviceRGB) has no curves, so gray_of takes the luma of the raw bytes.
  return space.isArray() ? profiles.curves(space) : nullptr;
}

// The luma of a sample as PDFium reads it.
uint8_t gray_of(const uint8_t* c, const ToneCurves* curves) {
  // With curves, each channel byte first goes through its own channel table, and the luma is taken
  // of the three results.
  if (!curves) return static_cast<uint8_t>(luma(c[0], c[1], c[2]));
  return static_cast<uint8_t>(
      luma(curves->channel[0][c[0]], curves->channel[1][c[1]], curves->channel[2][c[2]]));
}

bool is_lossless_filter(const std::string& name) {
  return name == "/FlateDecode" || name == "/LZWDecode" || name == "/RunLengthDecode" ||
         name == "/ASCIIHexDecode" || name == "/ASCII85Decode";
}

// Whether qpdf decodes the filters to what PDFium draws: lossless ones,
// with a JPEG last at most, whose decoding has no parameters.
bool decodable(Handle dict) {
  Handle filter = dict.getKey("/Filter");
  // No /Filter means raw samples, which need no decoding.
  if (filter.isNull()) return true;
  // A single filter name is wrapped so that both spellings go through the same loop.
  std::vector<Handle> names = filter.isArray() ? filter.getArrayAsVector() : std::vector{filter};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = name_of(names[i]);
    if (is_lossless_filter(name)) continue;
    // For example, [/DCTDecode /FlateDecode] fails at i = 0 because i + 1 = 1 is not 2;
    // [/FlateDecode /DCTDecode] passes this test.
    if (name != "/DCTDecode" || i + 1 != names.size()) return false;
    Handle parms = dict.getKey("/DecodeParms");
    // When /DecodeParms is an array with one entry per filter, the JPEG's own entry is checked;
    // otherwise the whole entry is checked, so a single dictionary rejects the picture.
    if (parms.isArray() && parms.getArrayNItems() == static_cast<int>(names.size()))
      parms = parms.getArrayItem(static_cast<int>(i));
    if (!parms.isNull() && !(parms.isArray() && parms.getArrayNItems() == 0)) return false;
  }
  return true;
}

// Gives the last filter of an array, or the /Filter value itself (null when absent, which name_of
// turns into an empty string).
Handle last_filter(Handle dict) {
  Handle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() > 0)
    return filter.getArrayItem(filter.getArrayNItems() - 1);
  return filter;
}

bool default_decode(Handle decode) {
  if (decode.isNull()) return true;
  // Only [0 1 0 1 0 1], one pair per RGB channel, counts as default; inverted channels or another
  // count do not.
  if (!decode.isArray() || decode.getArrayNItems() != 6) return false;
  for (int i = 0; i < 6; ++i) {
    Handle v = decode.getArrayItem(i);
    if (!v.isNumber() || v.getNumericValue() != (i % 2 == 0 ? 0.0 : 1.0)) return false;
  }
  return true;
}

ImageXObjectKind rgb_kind(Handle dict) {
  Handle bits = dict.getKey("/BitsPerComponent");
  if (!bits.isInteger() || bits.getIntValue() != 8) return ImageXObjectKind::kOther;
  // A colour key mask names RGB samples.
  if (!default_decode(dict.getKey("/Decode")) || dict.getKey("/Mask").isArray() || !decodable(dict))
    return ImageXObjectKind::kOther;
  auto w = positive(dict.getKey("/Width")), h = positive(dict.getKey("/Height"));
  // Dividing instead of multiplying keeps w * h from overflowing: with h = 8192 the limit on w is
  // 2^26 / 2^13 = 8192.
  if (!w || !h || *w > kMaxPixels / *h) return ImageXObjectKind::kOther;
  return ImageXObjectKind::kRgb;
}

// An indexed space's palette: its highest index and the lookup's bytes.
struct Palette {
  // Highest palette index, from 0 to 255.
  int high = 0;
  // Lookup bytes, three per colour over an RGB base.
  std::string bytes;
};

std::optional<Palette> palette_of(Handle space) {
  // Only [/Indexed base high lookup] with high from 0 to 255 is read; the lookup may be a string
  // or a stream, which is decoded with a limit of 4096.
  if (!space.isArray() || space.getArrayNItems() != 4) return std::nullopt;
  Handle high = space.getArrayItem(2), lookup = space.getArrayItem(3);
  if (!high.isInteger() || high.getIntValue() < 0 || high.getIntValue() > 255) return std::nullopt;
  Palette p{static_cast<int>(high.getIntValue()), {}};
  if (lookup.isString()) {
    p.bytes = lookup.getStringValue();
  } else if (lookup.isStream()) {
    auto data = decoded_stream(lookup, 4096);
    if (!data) return std::nullopt;
    p.bytes = std::move(*data);
  } else {
    return std::nullopt;
  }
  return p;
}

bool gray_palette(Handle dict, SrgbProfiles& profiles) {
  Handle space = dict.getKey("/ColorSpace");
  // Item 1 is the base space; an ICC base gives its curves, a DeviceRGB name gives none.
  const ToneCurves* curves = curves_of(space.getArrayItem(1), profiles);
  auto palette = palette_of(space);
  const size_t colours = palette ? static_cast<size_t>(palette->high) + 1 : 0;
  // For example, high = 1 means two colours, which need at least 6 bytes; a shorter lookup returns
  // false before anything changes.
  if (!palette || palette->bytes.size() < 3 * colours) return false;
  std::string levels(colours, '\0');
  for (size_t i = 0; i < colours; ++i) {
    const auto* c = reinterpret_cast<const uint8_t*>(palette->bytes.data() + 3 * i);
    levels[i] = static_cast<char>(gray_of(c, curves));
  }
  // The samples still index the same entries, so only the space changes: [/Indexed /DeviceGray
  // high levels].
  dict.replaceKey("/ColorSpace",
                  Handle::newArray({Handle::newName("/Indexed"), Handle::newName("/DeviceGray"),
                                    Handle::newInteger(palette->high), Handle::newString(levels)}));
  return true;
}

bool gray_samples(Handle image, SrgbProfiles& profiles, size_t& held, size_t max_held) {
  Handle dict = image.getDict();
  const ToneCurves* curves = curves_of(dict.getKey("/ColorSpace"), profiles);
  // rgb_kind has already bounded width times height below 2^26, so this product cannot overflow.
  const auto pixels = static_cast<size_t>(dict.getKey("/Width").getIntValue() *
                                          dict.getKey("/Height").getIntValue());
  // The room left is max_held minus held, or zero once held has reached max_held; for example,
  // with 10M bytes left, a 4096 by 4096 picture (16.7M) is refused.
  if (pixels > max_held - std::min(max_held, held)) return false;
  // Samples past the last row are ignored, as PDFium ignores them.
  auto rgb = decoded_up_to(image, 4 * pixels + 4096, qpdf_dl_all);
  // Too few bytes for three per pixel means the samples cannot be read as stated.
  if (!rgb || rgb->size() < 3 * pixels) return false;
  // A JPEG of another number of channels than its space says.
  if (rgb->size() != 3 * pixels && name_of(last_filter(dict)) == "/DCTDecode") return false;
  std::string levels(pixels, '\0');
  const auto* px = reinterpret_cast<const uint8_t*>(rgb->data());
  for (size_t i = 0; i < pixels; ++i, px += 3) levels[i] = static_cast<char>(gray_of(px, curves));
  // Frees the decoded RGB bytes before the new samples are stored, so both are not held at once.
  rgb.reset();
  // The levels are written raw, with null filter and parameters.
  image.replaceStreamData(levels, Handle::newNull(), Handle::newNull());
  dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
  // One new byte per pixel is counted against the budget, and only on success.
  held += pixels;
  return true;
}

}  // namespace

ImageXObjectKind image_xobject_kind(Handle image, SrgbProfiles& profiles) {
  if (!image.isStream()) return ImageXObjectKind::kOther;
  Handle dict = image.getDict();
  // Alternates and OPI entries give other versions of the picture, so such pictures stay
  // unhandled.
  if (name_of(dict.getKey("/Subtype")) != "/Image" || dict.hasKey("/Alternates") ||
      dict.hasKey("/OPI"))
    return ImageXObjectKind::kOther;
  // A soft mask's matte colour is in the picture's space.
  Handle soft = dict.getKey("/SMask");
  if (soft.isStream() && soft.getDict().hasKey("/Matte")) return ImageXObjectKind::kOther;
  Handle mask = dict.getKey("/ImageMask");
  // A stencil mask paints the current fill colour, so its samples need no change.
  if (mask.isBool() && mask.getBoolValue()) return ImageXObjectKind::kGray;
  Handle space = dict.getKey("/ColorSpace");
  if (const char kind = space_kind(space, profiles))
    return kind == 'G' ? ImageXObjectKind::kGray : rgb_kind(dict);
  if (space.isArray() && space.getArrayNItems() == 4 &&
      name_of(space.getArrayItem(0)) == "/Indexed") {
    // For an indexed space only the base matters: its samples are indices, whatever their depth.
    const char base = space_kind(space.getArrayItem(1), profiles);
    if (base == 'G') return ImageXObjectKind::kGray;
    if (base == 'R') return ImageXObjectKind::kIndexedRgb;
  }
  return ImageXObjectKind::kOther;
}

// Only a successful kRgb rewrite grows held; a kGray picture returns true untouched.
bool make_image_xobject_gray(Handle image, SrgbProfiles& profiles, size_t& held, size_t max_held) {
  // An exception from qpdf during sorting or rewriting gives false, like an unhandled kind.
  try {
    switch (image_xobject_kind(image, profiles)) {
      case ImageXObjectKind::kGray: return true;
      case ImageXObjectKind::kIndexedRgb: return gray_palette(image.getDict(), profiles);
      case ImageXObjectKind::kRgb: return gray_samples(image, profiles, held, max_held);
      case ImageXObjectKind::kOther: return false;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace engine
