// Text as vector outlines: a system font found and parsed with FreeType, and
// a line of text laid out into filled-path segments in points.
//
// No PDF font is ever embedded: the overlays draw their texts as paths, so
// the output looks the same everywhere and adds no font program to the file.
//
// Font files are taken only from the system's font folders (a fixed list,
// plus what fontconfig names there); a path from the user or the
// environment is never parsed. An OverlayFont owns its FreeType library and
// face and is used by one thread at a time; separate objects are
// independent. No PDFium call is made here, so no engine lock is needed.
#pragma once

#include "platform/system_fonts.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engine {

inline constexpr const char* kNoFontText = "找不到可用的字型";

// One step of an outline, in points. MoveTo and LineTo use p1; CubicTo uses
// p1 and p2 as control points and p3 as its end; Close uses none.
struct PathSegment {
  enum Kind : uint32_t { kMoveTo = 0, kLineTo = 1, kCubicTo = 2, kClose = 3 };
  uint32_t kind = kMoveTo;
  float p1x = 0, p1y = 0, p2x = 0, p2y = 0, p3x = 0, p3y = 0;
};

// Receives one glyph's outline in font units (y up) and appends it to a
// shared list, each point becoming (x × scale + pen, y × scale): the
// baseline stays at y = 0. Quadratic steps become cubic ones.
class GlyphOutlineSink {
 public:
  GlyphOutlineSink(std::vector<PathSegment>& out, float scale, float pen)
      : out_(out), scale_(scale), pen_(pen) {}

  void glyph_move_to(float x, float y);
  void glyph_line_to(float x, float y);
  void glyph_quad_to(float qx, float qy, float x, float y);
  void glyph_curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void glyph_close();

 private:
  float tx(float x) const { return x * scale_ + pen_; }
  float ty(float y) const { return y * scale_; }

  std::vector<PathSegment>& out_;
  float scale_;
  float pen_;
  float last_x_ = 0, last_y_ = 0;
};

// A laid-out line: baseline at y = 0, left end at x = 0, width = the pen's
// final position.
struct TextLine {
  std::vector<PathSegment> segments;
  float width = 0;
};

// One font file and the face inside it.
using FontFace = platform::SystemFontFace;

// The system's candidates, best first: Noto Sans CJK TC (face 3 of the
// collection: face 0 is the Japanese face, whose Han forms differ), AR PL
// UMing, WenQuanYi Zen Hei, DejaVu Sans; fontconfig's choices for
// Traditional Chinese join the list when they lie in a system font folder.
std::vector<FontFace> overlay_font_candidates();

class OverlayFont {
 public:
  ~OverlayFont();
  OverlayFont(const OverlayFont&) = delete;
  OverlayFont& operator=(const OverlayFont&) = delete;

  // Parses a face of font bytes (taken over); null when FreeType refuses.
  static std::unique_ptr<OverlayFont> parse(std::string bytes, int face_index);

  // Takes over the faces of `other`, asked after this font's own for the
  // characters they lack.
  void add_fallback(std::unique_ptr<OverlayFont> other);
  size_t face_count() const;

  // Whether every character of the text, white space aside, has a glyph in
  // one of the faces.
  bool covers(std::string_view utf8) const;

  // Lays the text out on one line at size points: each character's glyph
  // from the first face whose Unicode map has it; where none has, a visible
  // replacement (U+FFFD from the first face that has one, else the main
  // face's glyph 0, its "missing" shape); advanced by its horizontal
  // advance (else one em). No kerning, no shaping; invalid UTF-8 reads as
  // U+FFFD.
  TextLine layout_text_line(std::string_view utf8, float size) const;

 private:
  OverlayFont() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The first candidate that parses and has a glyph for every character of
// every text; else the first that parses, with fallback faces for the
// characters it lacks: for each, the first other candidate, else the first
// installed face fontconfig names for it, that has it. Message
// "找不到可用的字型" when none can be read and parsed.
util::Result<std::unique_ptr<OverlayFont>> load_overlay_font(
    const std::vector<FontFace>& candidates, const std::vector<std::string>& texts);

}  // namespace engine
