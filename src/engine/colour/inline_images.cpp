/*
 * Reads inline images (BI, then entries, ID, data, EI) from content text and rewrites the ones it
 * handles to draw in gray. read_inline_image keeps each entry as its source text and the data as
 * raw bytes. inline_image_kind sorts the picture from those texts. gray_inline_image then writes
 * new BI...EI text, either with DeviceGray luma samples or, for an indexed RGB picture, with its
 * samples kept and a gray palette. A result of nullopt means the original picture stays as
 * written.
 */
#include "engine/colour/inline_images.h"

#include <qpdf/Constants.h>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/colour/colour.h"
#include "engine/qpdf/qpdf_streams.h"

namespace engine {
namespace {

// The most samples of one inline picture read.
constexpr uint64_t kMaxSamples = uint64_t{1} << 26;

// The value of an entry under its full or abbreviated key; empty when
// absent.
std::string entry(const InlineImage& image, const char* full, const char* short_key) {
  // When both spellings are present, the full key wins.
  if (auto it = image.entries.find(full); it != image.entries.end()) return it->second;
  if (auto it = image.entries.find(short_key); it != image.entries.end()) return it->second;
  return {};
}

std::optional<uint64_t> positive(const std::string& text) {
  // At most 9 digits keeps each value below 10^9, so a width times a height fits in 64 bits; "0",
  // signs and decimals are rejected.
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
  // Each filter under its full name and its abbreviation.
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
    // The entry's source text is parsed as an object, and any parse error rejects it.
    QPDFObjectHandle value = QPDFObjectHandle::parse(filter);
    std::vector<QPDFObjectHandle> names =
        value.isArray() ? value.getArrayAsVector() : std::vector<QPDFObjectHandle>{value};
    for (QPDFObjectHandle& name : names)
      if (!name.isName() || !is_lossless_filter(name.getName())) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The samples, decoded through qpdf's library when filtered; decoding
// stops at the size the picture claims (data that inflates past it is
// never held).
std::optional<std::string> samples(const InlineImage& image, uint64_t size) {
  const std::string filter = entry(image, "/Filter", "/F");
  std::optional<std::string> out;
  if (filter.empty()) {
    // Unfiltered data is cut to the stated size, and extra bytes are dropped.
    out = std::string(image.data.substr(0, size));
  } else {
    try {
      // Decoding stops at the stated size.
      out = decoded_up_to(image.data, QPDFObjectHandle::parse(filter), size);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Fewer bytes than width times height times three means the picture cannot be read.
  if (!out || out->size() < size) return std::nullopt;
  return out;
}

// An indexed space as an inline picture writes it, over gray or RGB:
// [/I base high lookup], with full or abbreviated names.
struct Palette {
  // True for a gray base, false for an RGB base.
  bool gray = false;
  // Highest index, from 0 to 255.
  int high = 0;
  // Lookup bytes as the string gives them.
  std::string lookup;
};

std::optional<Palette> palette_of(const std::string& space) {
  try {
    QPDFObjectHandle array = QPDFObjectHandle::parse(space);
    if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
    QPDFObjectHandle family = array.getArrayItem(0), base = array.getArrayItem(1),
                     high = array.getArrayItem(2), lookup = array.getArrayItem(3);
    // Only a string lookup is accepted; the base must be a bare name.
    if (!family.isName() || (family.getName() != "/I" && family.getName() != "/Indexed") ||
        !base.isName() || !high.isInteger() || high.getIntValue() < 0 || high.getIntValue() > 255 ||
        !lookup.isString())
      return std::nullopt;
    Palette p;
    const std::string b = base.getName();
    p.gray = b == "/G" || b == "/DeviceGray";
    if (!p.gray && b != "/RGB" && b != "/DeviceRGB") return std::nullopt;
    p.high = static_cast<int>(high.getIntValue());
    p.lookup = lookup.getStringValue();
    // For example, high = 15 over RGB needs at least 48 lookup bytes, and over gray 16.
    if (p.lookup.size() < (p.gray ? 1u : 3u) * static_cast<size_t>(p.high + 1)) return std::nullopt;
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The indexed picture with the lumas of its colours for a palette, its
// other entries and samples as written.
std::optional<std::string> with_gray_palette(const InlineImage& image) {
  auto palette = palette_of(entry(image, "/ColorSpace", "/CS"));
  // A palette over gray already draws in gray, so it is not rebuilt.
  if (!palette || palette->gray) return std::nullopt;
  std::string levels;
  // The luma is taken of the raw lookup bytes, with no tone curves.
  for (int i = 0; i <= palette->high; ++i) {
    const auto* c = reinterpret_cast<const uint8_t*>(palette->lookup.data() + 3 * i);
    levels += static_cast<char>(luma(c[0], c[1], c[2]));
  }
  std::string out = "BI";
  for (const auto& [key, value] : image.entries) {
    // Every entry keeps its key spelling and source text; only the colour space is replaced.
    out += ' ' + key + ' ';
    if (key == "/CS" || key == "/ColorSpace")
      out += "[/I /G " + std::to_string(palette->high) + ' ' +
             QPDFObjectHandle::newString(levels).unparseBinary() + ']';
    else
      out += value;
  }
  out += " ID ";
  out += image.data;
  // EI follows directly when the data already ends in whitespace; otherwise a space is put before
  // it. Empty data counts as not ending in whitespace.
  const char last = image.data.empty() ? 'x' : image.data.back();
  return out + (last == ' ' || last == '\n' || last == '\r' || last == '\t' ? "EI" : " EI");
}

}  // namespace

InlineImageKind inline_image_kind(const InlineImage& image) {
  for (const auto& [key, value] : image.entries) {
    static const char* const kKnown[] = {"/W",  "/Width",       "/H",   "/Height",
                                         "/CS", "/ColorSpace",  "/BPC", "/BitsPerComponent",
                                         "/I",  "/Interpolate", "/IM",  "/ImageMask",
                                         "/F",  "/Filter",      "/D",   "/Decode",
                                         "/DP", "/DecodeParms"};
    bool known = false;
    for (const char* k : kKnown) known = known || key == k;
    // An unknown key makes the picture unhandled, so no entry it would drop is ever lost.
    if (!known) return InlineImageKind::kOther;
  }
  // Only the exact text "true" makes a stencil mask.
  if (entry(image, "/ImageMask", "/IM") == "true") return InlineImageKind::kGray;
  const std::string space = entry(image, "/ColorSpace", "/CS");
  // An indexed picture's samples stay as they are, whatever their filters.
  if (space.starts_with('[')) {
    auto palette = palette_of(space);
    if (!palette) return InlineImageKind::kOther;
    return palette->gray ? InlineImageKind::kGray : InlineImageKind::kIndexedRgb;
  }
  if (space == "/G" || space == "/DeviceGray") return InlineImageKind::kGray;
  // The rewrite writes neither decode array nor parameters, so any picture with them stays.
  if (!entry(image, "/Decode", "/D").empty() || !entry(image, "/DecodeParms", "/DP").empty())
    return InlineImageKind::kOther;
  const std::string filter = entry(image, "/Filter", "/F");
  if (!filter.empty() && !lossless_filters(filter)) return InlineImageKind::kOther;
  // Only 8-bit RGB samples are read three bytes per pixel.
  if ((space != "/RGB" && space != "/DeviceRGB") ||
      entry(image, "/BitsPerComponent", "/BPC") != "8")
    return InlineImageKind::kOther;
  if (!positive(entry(image, "/Width", "/W")) || !positive(entry(image, "/Height", "/H")))
    return InlineImageKind::kOther;
  return InlineImageKind::kRgb;
}

std::optional<std::string> gray_inline_image(const InlineImage& image) {
  const InlineImageKind kind = inline_image_kind(image);
  if (kind == InlineImageKind::kIndexedRgb) return with_gray_palette(image);
  if (kind != InlineImageKind::kRgb) return std::nullopt;
  const std::string w = entry(image, "/Width", "/W"), h = entry(image, "/Height", "/H");
  // inline_image_kind has already checked both numbers, so dereferencing them is sound.
  const uint64_t pixels = *positive(w) * *positive(h);
  // For example, 8192 by 8192 is exactly 2^26 and passes, while 8193 by 8192 is refused.
  if (pixels > kMaxSamples) return std::nullopt;
  auto rgb = samples(image, pixels * 3);
  if (!rgb) return std::nullopt;
  // The new dictionary holds only size, space, depth and interpolation; the samples are written
  // raw, so no filter is named.
  std::string out = "BI /W " + w + " /H " + h + " /CS /G /BPC 8";
  if (std::string i = entry(image, "/Interpolate", "/I"); !i.empty()) out += " /I " + i;
  out += " ID ";
  // One byte per pixel plus " EI".
  out.reserve(out.size() + pixels + 3);
  for (uint64_t p = 0; p < pixels; ++p) {
    const auto* px = reinterpret_cast<const uint8_t*>(rgb->data() + 3 * p);
    out += static_cast<char>(luma(px[0], px[1], px[2]));
  }
  return out + " EI";
}

std::optional<InlineImage> read_inline_image(std::string_view t, QPDFTokenizer& tokenizer,
                                             const std::shared_ptr<InputSource>& input) {
  // Spaces and comments are skipped between tokens.
  auto next = [&] {
    while (true) {
      QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
      if (token.getType() != QPDFTokenizer::tt_space &&
          token.getType() != QPDFTokenizer::tt_comment)
        return token;
    }
  };
  InlineImage image;
  std::optional<std::string> key;
  for (size_t seen = 0;; ++seen) {
    const QPDFTokenizer::Token token = next();
    const auto type = token.getType();
    // The offsets mark the token's span in t.
    const size_t begin = static_cast<size_t>(input->getLastOffset());
    const size_t end = static_cast<size_t>(input->tell());
    // More than 64 tokens, or a span outside t, rejects the picture.
    if (seen > 64 || end > t.size() || begin > end) return std::nullopt;
    // The word ID ends the entries.
    if (type == QPDFTokenizer::tt_word && token.getValue() == "ID") break;
    if (!key) {
      // Tokens alternate key then value, and every key must be a name.
      if (type != QPDFTokenizer::tt_name) return std::nullopt;
      key = token.getValue();
      continue;
    }
    size_t value_end = end;
    // Only arrays of names, integers and strings are accepted, as in an indexed colour space.
    if (type == QPDFTokenizer::tt_array_open) {
      // A colour space given whole: names, numbers and strings.
      while (true) {
        const QPDFTokenizer::Token item = next();
        value_end = static_cast<size_t>(input->tell());
        if (++seen > 64 || value_end > t.size()) return std::nullopt;
        const auto it = item.getType();
        if (it == QPDFTokenizer::tt_array_close) break;
        if (it != QPDFTokenizer::tt_name && it != QPDFTokenizer::tt_integer &&
            it != QPDFTokenizer::tt_string)
          return std::nullopt;
      }
    } else if (type != QPDFTokenizer::tt_name && type != QPDFTokenizer::tt_integer &&
               type != QPDFTokenizer::tt_real && type != QPDFTokenizer::tt_bool) {
      return std::nullopt;
    }
    // The value is kept as its exact source text, so a rewrite reproduces it.
    image.entries[*key] = std::string(t.substr(begin, value_end - begin));
    key.reset();
  }
  // A key with no value before ID rejects the picture.
  if (key) return std::nullopt;
  // The next token is the raw data, read up to EI.
  tokenizer.expectInlineImage(input);
  const QPDFTokenizer::Token data = tokenizer.readToken(input, "content", true);
  const size_t begin = static_cast<size_t>(input->getLastOffset());
  const size_t end = static_cast<size_t>(input->tell());
  if (data.getType() != QPDFTokenizer::tt_inline_image || end > t.size() || begin + 1 > end)
    return std::nullopt;
  // The token's first byte, the separator after ID, is left out of the data.
  image.data = t.substr(begin + 1, end - begin - 1);
  const QPDFTokenizer::Token ei = next();
  // The data must end with EI, or the picture is rejected.
  if (ei.getType() != QPDFTokenizer::tt_word || ei.getValue() != "EI") return std::nullopt;
  return image;
}

}  // namespace engine
