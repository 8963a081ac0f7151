/*
 * Decides which inline pictures in a content stream can be rewritten in gray, and builds the gray
 * replacement. inline_image_kind accepts only pictures whose dictionary uses known keys and whose
 * filters decode without loss. gray_inline_image decodes an RGB picture's samples through
 * samples(), maps each pixel through luma, and writes a new BI … ID … EI with DeviceGray, 8 bits
 * and no filter.
 */
#include "engine/inline_images.h"

#include <qpdf/Constants.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/colour.h"

namespace engine {
namespace {

// The most samples of one inline picture read.
constexpr uint64_t kMaxSamples = uint64_t{1} << 26;

// The value of an entry under its full or abbreviated key; empty when
// absent.
std::string entry(const InlineImage& image, const char* full, const char* short_key) {
  if (auto it = image.entries.find(full); it != image.entries.end()) return it->second;
  if (auto it = image.entries.find(short_key); it != image.entries.end()) return it->second;
  return {};
}

// Accepts 1 to 9 decimal digits and rejects zero, signs and any other character. The product of
// two accepted values stays below 10^18, so it fits in uint64_t.
std::optional<uint64_t> positive(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > 0 ? std::optional(v) : std::nullopt;
}

// The filters qpdf's library decodes without loss, under their full and
// abbreviated names.
bool is_lossless_filter(const std::string& name) {
  static const char* const kLossless[] = {"/Fl",  "/FlateDecode",    "/AHx", "/ASCIIHexDecode",
                                          "/A85", "/ASCII85Decode",  "/LZW", "/LZWDecode",
                                          "/RL",  "/RunLengthDecode"};
  for (const char* known : kLossless)
    if (name == known) return true;
  return false;
}

// Whether the /Filter entry (a name or an array of names, as the content
// spells it) holds only filters decoded without loss.
bool lossless_filters(const std::string& filter) {
  try {
    // parse throws on malformed text, and the catch below treats that as lossy.
    QPDFObjectHandle value = QPDFObjectHandle::parse(filter);
    // A single name is checked as a one-element list.
    std::vector<QPDFObjectHandle> names =
        value.isArray() ? value.getArrayAsVector() : std::vector<QPDFObjectHandle>{value};
    for (QPDFObjectHandle& name : names)
      if (!name.isName() || !is_lossless_filter(name.getName())) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The samples, decoded through qpdf's library when filtered: Flate alone
// (the common case) through its pipeline, any other chain as a stream of an
// empty document with the picture's filters.
std::optional<std::string> samples(const InlineImage& image, uint64_t size) {
  const std::string filter = entry(image, "/Filter", "/F");
  std::string out;
  try {
    // With no filter, the data already are the samples.
    if (filter.empty()) {
      out = std::string(image.data);
    } else if (filter == "/Fl" || filter == "/FlateDecode") {
      Pl_Buffer sink("samples");
      Pl_Flate inflate("inflate", &sink, Pl_Flate::a_inflate);
      inflate.write(reinterpret_cast<const unsigned char*>(image.data.data()), image.data.size());
      inflate.finish();
      auto buffer = sink.getBufferSharedPointer();
      out.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } else {
      QPDF holder;
      holder.setSuppressWarnings(true);
      holder.emptyPDF();
      QPDFObjectHandle stream = QPDFObjectHandle::newStream(&holder, std::string(image.data));
      stream.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(filter));
      // qpdf_dl_generalized decodes Flate, LZW, ASCIIHex, ASCII85 and RunLength, which are the
      // only filters inline_image_kind lets through.
      auto buffer = stream.getStreamData(qpdf_dl_generalized);
      out.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Too few samples reject the picture, and bytes past the needed size are dropped.
  if (out.size() < size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

InlineImageKind inline_image_kind(const InlineImage& image) {
  // Any key outside the list, /D or /DP for example, makes the picture kOther.
  for (const auto& [key, value] : image.entries) {
    static const char* const kKnown[] = {"/W",  "/Width",       "/H",   "/Height",
                                         "/CS", "/ColorSpace",  "/BPC", "/BitsPerComponent",
                                         "/I",  "/Interpolate", "/IM",  "/ImageMask",
                                         "/F",  "/Filter"};
    bool known = false;
    for (const char* k : kKnown) known = known || key == k;
    if (!known) return InlineImageKind::kOther;
  }
  // An image mask counts as gray and is accepted before its filters or size are checked.
  if (entry(image, "/ImageMask", "/IM") == "true") return InlineImageKind::kGray;
  const std::string filter = entry(image, "/Filter", "/F");
  if (!filter.empty() && !lossless_filters(filter)) return InlineImageKind::kOther;
  const std::string space = entry(image, "/ColorSpace", "/CS");
  if (space == "/G" || space == "/DeviceGray") return InlineImageKind::kGray;
  // Only 8-bit RGB with a valid width and height is converted. Anything else that is not gray
  // stays as it is.
  if ((space != "/RGB" && space != "/DeviceRGB") ||
      entry(image, "/BitsPerComponent", "/BPC") != "8")
    return InlineImageKind::kOther;
  if (!positive(entry(image, "/Width", "/W")) || !positive(entry(image, "/Height", "/H")))
    return InlineImageKind::kOther;
  return InlineImageKind::kRgb;
}

std::optional<std::string> gray_inline_image(const InlineImage& image) {
  if (inline_image_kind(image) != InlineImageKind::kRgb) return std::nullopt;
  const std::string w = entry(image, "/Width", "/W"), h = entry(image, "/Height", "/H");
  // Both values parse, because kRgb requires positive width and height.
  const uint64_t pixels = *positive(w) * *positive(h);
  // The cap is 2^26 = 67,108,864 pixels: 8192 × 8192 passes exactly, while 8193 × 8192 does not.
  if (pixels > kMaxSamples) return std::nullopt;
  auto rgb = samples(image, pixels * 3);
  if (!rgb) return std::nullopt;
  // Width and height are copied as written. No /F is written, because the gray samples follow
  // unfiltered.
  std::string out = "BI /W " + w + " /H " + h + " /CS /G /BPC 8";
  if (std::string i = entry(image, "/Interpolate", "/I"); !i.empty()) out += " /I " + i;
  out += " ID ";
  // Gray takes one byte per pixel, so the reserve leaves room for the samples and the closing "
  // EI".
  out.reserve(out.size() + pixels + 3);
  for (uint64_t p = 0; p < pixels; ++p) {
    const auto* px = reinterpret_cast<const uint8_t*>(rgb->data() + 3 * p);
    out += static_cast<char>(luma(px[0], px[1], px[2]));
  }
  return out + " EI";
}

}  // namespace engine
