/*
 * Turns placed text into PDF content that draws each character from a form stored once in the
 * sheet document. draw splits the text into UTF-8 code points, asks glyph for each one, and writes
 * a reference to that character's form shifted along x by a running pen. glyph keeps its results
 * in glyphs_, keyed by size and character, and lays out a character and adds its form to sheets_
 * only on first use. resources lists the forms cached so far, so it covers only the draws made
 * before it is called.
 */
#include "engine/overlays/sheet_glyph_forms.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "util/utf8.h"

namespace engine {

std::string matrix_text(const Affine& m) {
  return pdf_number(m.a) + " " + pdf_number(m.b) + " " + pdf_number(m.c) + " " + pdf_number(m.d) +
         " " + pdf_number(m.e) + " " + pdf_number(m.f);
}

std::string place_object(const Affine& m, const char* name) {
  return "q " + matrix_text(m) + " cm /" + name + " Do Q\n";
}

std::optional<PageBox> padded_bounds(const std::vector<PathSegment>& segments) {
  float min_x = std::numeric_limits<float>::max(), min_y = min_x;
  float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
  auto widen = [&](float x, float y) {
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  };
  for (const PathSegment& seg : segments) {
    // A close segment carries no point. Every other kind adds p1, and cubic segments also add p2
    // and p3.
    if (seg.kind == PathSegment::kClose) continue;
    widen(seg.p1x, seg.p1y);
    if (seg.kind == PathSegment::kCubicTo) widen(seg.p2x, seg.p2y), widen(seg.p3x, seg.p3y);
  }
  // min_x stays above max_x only when no point was seen, as with an empty path or one made only of
  // close segments.
  if (min_x > max_x) return std::nullopt;
  // One point of padding on each side: points (0,0) and (10,5) give the box (-1,-1)–(11,6).
  return PageBox{min_x - 1, min_y - 1, max_x + 1, max_y + 1};
}

std::optional<std::string> GlyphForms::draw(const PlacedText& t, const Affine& m) {
  if (!util::is_valid_utf8(t.text)) return std::nullopt;
  // The outer q…Q keeps the matrix and the fill colour from reaching later content.
  std::string out = "q " + matrix_text(m) + " cm " + fill_colour_op(t.colour);
  double pen = 0;
  for (size_t i = 0; i < t.text.size();) {
    const size_t start = i;
    util::next_code_point(t.text, i);
    // A call that does not move i would loop forever, so the whole text answers nothing.
    if (i <= start) return std::nullopt;
    const Glyph& g = glyph(t.text.substr(start, i - start), t.size);
    // A character with no outline (form 0) still moves the pen by its advance. Only its reference
    // is left out.
    if (g.form != 0)
      out += "q 1 0 0 1 " + pdf_number(pen) + " 0 cm /G" + std::to_string(g.form) + " Do Q\n";
    pen += g.advance;
  }
  out += "Q\n";
  return out;
}

std::string GlyphForms::resources() const {
  std::string out;
  for (const auto& [key, g] : glyphs_)
    if (g.form != 0) out += "/G" + std::to_string(g.form) + " " + std::to_string(g.form) + " 0 R ";
  return out;
}

const GlyphForms::Glyph& GlyphForms::glyph(const std::string& character, float size) {
  char key_size[32];
  // %a prints the size exactly, so two sizes share cache entries only when they are equal as
  // doubles. The trailing space ends the size part of the key.
  std::snprintf(key_size, sizeof key_size, "%a ", static_cast<double>(size));
  const std::string key = key_size + character;
  auto found = glyphs_.find(key);
  if (found != glyphs_.end()) return found->second;
  TextLine line = font_.layout_text_line(character, size);
  Glyph g;
  g.advance = line.width;
  // A character whose layout has no segments is cached with form 0, so it is still laid out only
  // once.
  if (!line.segments.empty()) {
    if (auto box = padded_bounds(line.segments))
      g.form = sheets_.add_form(*box, path_fill_ops(line.segments, SheetMatrix{}), "");
  }
  // A reference into a std::map stays valid while later glyphs are added.
  return glyphs_.emplace(key, g).first->second;
}

}  // namespace engine
