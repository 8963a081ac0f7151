// Outlines placed in the overlay sheet document: a path's bounds, the text
// of a placement, and the glyph forms the opaque texts are drawn from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/overlays/font_outlines.h"
#include "engine/overlays/overlay_page_frame.h"
#include "engine/overlays/overlay_sheets.h"
#include "engine/overlays/overlay_texts.h"

namespace engine {

inline SheetMatrix sheet_matrix(const Affine& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// "a b c d e f", the matrix as content writes it.
std::string matrix_text(const Affine& m);

// "q a b c d e f cm /Name Do Q", one placed copy of a stored object.
std::string place_object(const Affine& m, const char* name);

// The box around a path's points, one point wider on every side; none for a
// path without points.
std::optional<PageBox> padded_bounds(const std::vector<PathSegment>& segments);

// Every glyph of the opaque texts (header, footer, page numbers) stored
// once as a form in the sheet document; a text is then a row of references
// filled in the text's colour, so numbers on thousands of pages cost a few
// bytes each. Laid out one character at a time, the glyphs land where the
// whole line would put them (the layout has no kerning).
class GlyphForms {
 public:
  GlyphForms(SheetPdf& sheets, const OverlayFont& font) : sheets_(sheets), font_(font) {}

  // Content drawing the text through m (text space to page space), or
  // nothing when it cannot be split into characters.
  std::optional<std::string> draw(const PlacedText& t, const Affine& m);

  // The resource entries of the forms made so far.
  std::string resources() const;

 private:
  struct Glyph {
    int form = 0;  // 0: draws nothing
    double advance = 0;
  };

  const Glyph& glyph(const std::string& character, float size);

  SheetPdf& sheets_;
  const OverlayFont& font_;
  std::map<std::string, Glyph> glyphs_;
};

}  // namespace engine
