#include "engine/overlays/font_outlines.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/file_ops.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace engine {
namespace fs = std::filesystem;

void GlyphOutlineSink::glyph_move_to(float x, float y) {
  last_x_ = tx(x), last_y_ = ty(y);
  out_.push_back({PathSegment::kMoveTo, last_x_, last_y_});
}

void GlyphOutlineSink::glyph_line_to(float x, float y) {
  last_x_ = tx(x), last_y_ = ty(y);
  out_.push_back({PathSegment::kLineTo, last_x_, last_y_});
}

void GlyphOutlineSink::glyph_quad_to(float qx, float qy, float x, float y) {
  // The exact cubic form of a quadratic: both controls two thirds of the way
  // from an end point towards the quadratic's one control.
  const float cx = tx(qx), cy = ty(qy), px = tx(x), py = ty(y);
  PathSegment s{PathSegment::kCubicTo};
  s.p1x = last_x_ + 2.0f / 3.0f * (cx - last_x_);
  s.p1y = last_y_ + 2.0f / 3.0f * (cy - last_y_);
  s.p2x = px + 2.0f / 3.0f * (cx - px);
  s.p2y = py + 2.0f / 3.0f * (cy - py);
  s.p3x = px, s.p3y = py;
  out_.push_back(s);
  last_x_ = px, last_y_ = py;
}

void GlyphOutlineSink::glyph_curve_to(float c1x, float c1y, float c2x, float c2y, float x,
                                      float y) {
  PathSegment s{PathSegment::kCubicTo, tx(c1x), ty(c1y), tx(c2x), ty(c2y), tx(x), ty(y)};
  out_.push_back(s);
  last_x_ = s.p3x, last_y_ = s.p3y;
}

void GlyphOutlineSink::glyph_close() { out_.push_back({PathSegment::kClose}); }

namespace {

struct OutlineWalk {
  GlyphOutlineSink* sink;
  bool open = false;
};

OutlineWalk* walk_of(void* user) { return static_cast<OutlineWalk*>(user); }

int on_move(const FT_Vector* to, void* user) {
  OutlineWalk* w = walk_of(user);
  // FreeType starts every contour with a move and never reports its close.
  if (w->open) w->sink->glyph_close();
  w->sink->glyph_move_to(static_cast<float>(to->x), static_cast<float>(to->y));
  w->open = true;
  return 0;
}

int on_line(const FT_Vector* to, void* user) {
  walk_of(user)->sink->glyph_line_to(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}

int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  walk_of(user)->sink->glyph_quad_to(static_cast<float>(c->x), static_cast<float>(c->y),
                                     static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}

int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  walk_of(user)->sink->glyph_curve_to(static_cast<float>(c1->x), static_cast<float>(c1->y),
                                      static_cast<float>(c2->x), static_cast<float>(c2->y),
                                      static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}

}  // namespace

std::vector<FontFace> overlay_font_candidates() {
  // The Chinese faces, then DejaVu for the Latin-only text of a system
  // without any of them.
  std::vector<FontFace> list = platform::cjk_font_candidates();
  platform::add_unique_font(list, FontFace{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0});
  return list;
}

// One parsed face with its own FreeType library (so a face can move from one
// OverlayFont to another); FreeType reads it from `bytes` while it lives.
struct LoadedFace {
  std::string bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~LoadedFace() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

struct OverlayFont::Impl {
  // The main face first, then the fallbacks, in the order they are asked.
  std::vector<std::unique_ptr<LoadedFace>> faces;

  // The face and glyph that draw a character: the first face that has it;
  // where none has, U+FFFD from the first that has that, else the main
  // face's glyph 0 (its "missing" shape).
  std::pair<FT_Face, FT_UInt> glyph_for(char32_t cp) const {
    for (const auto& f : faces)
      if (FT_UInt g = FT_Get_Char_Index(f->face, cp)) return {f->face, g};
    for (const auto& f : faces)
      if (FT_UInt g = FT_Get_Char_Index(f->face, 0xFFFD)) return {f->face, g};
    return {faces.front()->face, 0};
  }

  bool has(char32_t cp) const {
    for (const auto& f : faces)
      if (FT_Get_Char_Index(f->face, cp) != 0) return true;
    return false;
  }
};

OverlayFont::~OverlayFont() = default;

std::unique_ptr<OverlayFont> OverlayFont::parse(std::string bytes, int face_index) {
  auto loaded = std::make_unique<LoadedFace>();
  loaded->bytes = std::move(bytes);
  if (FT_Init_FreeType(&loaded->library) != 0) return nullptr;
  if (FT_New_Memory_Face(loaded->library, reinterpret_cast<const FT_Byte*>(loaded->bytes.data()),
                         static_cast<FT_Long>(loaded->bytes.size()), face_index,
                         &loaded->face) != 0) {
    loaded->face = nullptr;
    return nullptr;
  }
  // Glyphs come from the Unicode map only; a face without one, or without
  // outlines (a bitmap font such as a colour emoji font), cannot draw text.
  if (FT_Select_Charmap(loaded->face, FT_ENCODING_UNICODE) != 0 || !FT_IS_SCALABLE(loaded->face) ||
      loaded->face->units_per_EM == 0)
    return nullptr;
  std::unique_ptr<OverlayFont> font(new OverlayFont());
  font->impl_ = std::make_unique<Impl>();
  font->impl_->faces.push_back(std::move(loaded));
  return font;
}

void OverlayFont::add_fallback(std::unique_ptr<OverlayFont> other) {
  if (!other) return;
  for (auto& f : other->impl_->faces) impl_->faces.push_back(std::move(f));
  other->impl_->faces.clear();
}

size_t OverlayFont::face_count() const { return impl_->faces.size(); }

bool OverlayFont::covers(std::string_view utf8) const {
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = util::next_code_point(utf8, i);
    if (util::is_white_space(cp)) continue;
    if (!impl_->has(cp)) return false;
  }
  return true;
}

TextLine OverlayFont::layout_text_line(std::string_view utf8, float size) const {
  TextLine line;
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  float pen = 0;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = util::next_code_point(utf8, i);
    const auto [face, glyph] = impl_->glyph_for(cp);
    // Each face has its own em: sizes match whichever face draws.
    const float scale = size / static_cast<float>(face->units_per_EM);
    const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, glyph, flags) == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      GlyphOutlineSink sink(line.segments, scale, pen);
      OutlineWalk walk{&sink};
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk);
      if (walk.open) sink.glyph_close();
    }
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0 || advance <= 0)
      advance = face->units_per_EM;
    pen += static_cast<float>(advance) * scale;
  }
  line.width = pen;
  return line;
}

namespace {

// The characters of the texts, white space aside, that the font lacks.
std::vector<char32_t> missing_characters(const OverlayFont& font,
                                         const std::vector<std::string>& texts) {
  std::vector<char32_t> missing;
  for (const std::string& t : texts) {
    for (size_t i = 0; i < t.size();) {
      const size_t start = i;
      const char32_t cp = util::next_code_point(t, i);
      if (util::is_white_space(cp)) continue;
      if (font.covers(std::string_view(t).substr(start, i - start))) continue;
      if (std::find(missing.begin(), missing.end(), cp) == missing.end()) missing.push_back(cp);
    }
  }
  return missing;
}

// Adds, for each character the font lacks, the first installed face that
// has it: the other candidates first, then whatever fontconfig knows for
// the character (system font folders only). `main` is the font's own face.
void add_fallbacks(OverlayFont& font, const FontFace& main, const std::vector<FontFace>& candidates,
                   const std::vector<std::string>& texts) {
  std::vector<FontFace> tried{main};
  auto try_face = [&](const FontFace& f, const std::string& character) {
    for (const FontFace& t : tried)
      if (t.path == f.path && t.face_index == f.face_index) return false;
    tried.push_back(f);
    auto bytes = platform::read_file(f.path);
    if (!bytes) return false;
    auto face = OverlayFont::parse(std::move(bytes.value()), f.face_index);
    if (!face || !face->covers(character)) return false;
    font.add_fallback(std::move(face));
    return true;
  };
  for (char32_t cp : missing_characters(font, texts)) {
    std::string one;
    util::append_utf8(one, cp);
    if (font.covers(one)) continue;  // a fallback added for another has it
    bool found = false;
    for (const FontFace& c : candidates)
      if (!found && try_face(c, one)) found = true;
    if (found) continue;
    for (const FontFace& c : platform::fonts_with_character(cp))
      if (!found && try_face(c, one)) found = true;
  }
}

}  // namespace

util::Result<std::unique_ptr<OverlayFont>> load_overlay_font(
    const std::vector<FontFace>& candidates, const std::vector<std::string>& texts) {
  std::unique_ptr<OverlayFont> first_parsed;
  FontFace first_face;
  for (const FontFace& c : candidates) {
    auto bytes = platform::read_file(c.path);
    if (!bytes) continue;
    auto font = OverlayFont::parse(std::move(bytes.value()), c.face_index);
    if (!font) {
      util::append_log("字型無法解析：" + c.path.string());
      continue;
    }
    bool covers_all = true;
    for (const std::string& t : texts) covers_all = covers_all && font->covers(t);
    if (covers_all) return font;
    // Keep only the first: a fallback that lacks some characters still
    // beats no text at all, and the others need not stay in memory.
    if (!first_parsed) {
      first_parsed = std::move(font);
      first_face = c;
    }
  }
  if (!first_parsed) return util::make_error(kNoFontText);
  // What the main face lacks comes from the first installed face that has it.
  add_fallbacks(*first_parsed, first_face, candidates, texts);
  return first_parsed;
}

}  // namespace engine
