// Inline pictures of a content stream made gray where they stand.
//
// A picture PDFium reads as plain RGB samples, 8 bits each (stored as they
// are or behind filters qpdf decodes without loss: Flate, LZW, run length,
// ASCII hex and base-85; no decode array), becomes one of gray samples,
// each the luma of its pixel: exactly what the object rewrite would make of
// it, without regenerating the page (which leaves inline pictures out). An
// indexed picture over RGB keeps its samples and gets a palette of the
// lumas of its colours. Gray pictures (indexed ones over gray among them)
// and stencil masks (drawn in the fill colour, made gray with the content)
// stay as they are. Any other picture is not handled here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class InputSource;
class QPDFTokenizer;

namespace engine {

// An inline picture as the content has it: its dictionary's entries (keys
// with "/", values as written: one token, or an array of names, integers
// and strings) and its sample bytes (from after the one white-space
// character that follows ID, up to EI).
struct InlineImage {
  std::map<std::string, std::string> entries;
  std::string_view data;
};

// The inline picture whose BI qpdf's `tokenizer` has just read from
// `content` (which `input` holds), up to its EI; the input is left after
// the EI. nullopt when its dictionary holds more than names, numbers,
// booleans and arrays of names, numbers and strings, or its end is not
// found.
std::optional<InlineImage> read_inline_image(std::string_view content, QPDFTokenizer& tokenizer,
                                             const std::shared_ptr<InputSource>& input);

enum class InlineImageKind {
  kGray,        // gray samples or a stencil mask: nothing to change
  kRgb,         // made gray by gray_inline_image
  kIndexedRgb,  // given a gray palette by gray_inline_image
  kOther,       // not handled
};

InlineImageKind inline_image_kind(const InlineImage& image);

// The picture, from "BI" to "EI", with gray samples or a gray palette;
// nullopt unless it is of kind kRgb or kIndexedRgb and its samples or
// palette can be read.
std::optional<std::string> gray_inline_image(const InlineImage& image);

}  // namespace engine
