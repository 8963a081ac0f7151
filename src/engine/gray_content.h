// Grayscale by editing a page's content stream directly.
//
// Every colour operator of a page's content (g G rg RG k K cs CS sc SC scn
// SCN in the device spaces) is turned into a gray one of the same value
// that the object rewrite through PDFium gives: the colour as PDFium reads
// it in RGB, then its luma. PDFium's reading of each colour (its own
// CMYK-to-RGB tables among them) is asked of PDFium itself, once per
// distinct colour, so this path and the object rewrite agree.
//
// A content stream is handled only when it is plain: no inline images, no
// XObjects, no shadings, no colour spaces other than the device ones
// named directly. Anything else is left to the object rewrite.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace engine {

// A colour as written: 'r' (DeviceRGB) or 'k' (DeviceCMYK) and the operand
// texts exactly as the content has them, joined by single spaces; or 'c'
// without operands, the first colour of "/DeviceCMYK cs".
struct WrittenColour {
  char space = 'r';
  std::string operands;
  auto operator<=>(const WrittenColour&) const = default;
};

// How PDFium reads a colour, as red, green and blue.
struct ReadColour {
  uint8_t r = 0, g = 0, b = 0;
};

// The colours of a content stream that need PDFium's reading; nullopt when
// the stream is not plain.
std::optional<std::set<WrittenColour>> content_colours(std::string_view content);

// The content with every colour turned gray, given PDFium's readings of the
// colours content_colours listed. nullopt when the stream is not plain or a
// reading is missing. A colour that reads gray already is kept as written
// (set with g G rg RG k K), as the object rewrite keeps it.
std::optional<std::string> gray_content(std::string_view content,
                                        const std::map<WrittenColour, ReadColour>& readings);

// The gray operand for a level 0..255: level / 255 with five decimals, no
// trailing zeros ("0", "1", "0.50196").
std::string gray_operand(uint32_t level);

}  // namespace engine
