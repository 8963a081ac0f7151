/*
 * Turns a line of UTF-8 text into glyph outlines at a given size. FreeType decomposes each glyph's
 * outline through four callbacks, which forward the points to a GlyphOutlineSink that maps them
 * with tx and ty and appends path segments. OverlayFont keeps the font bytes, the FreeType library
 * and the face together, so the face never outlives the memory it reads. load_overlay_font tries
 * the candidate faces in order and returns the first that parses and covers every given text,
 * otherwise the first that parsed.
 */
#include "engine/font_outlines.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "platform/file_ops.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace engine {
namespace fs = std::filesystem;

// Each point call records its mapped point as the last one, because a following quadratic needs
// its start point to build cubic controls.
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
  // Example: from (0, 0) with control (30, 60) to (90, 0), p1 = (20, 40), p2 = (50, 40) and the
  // end stays (90, 0).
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

// A close carries no point, so the last point stays where the contour ended until the next move
// replaces it.
void GlyphOutlineSink::glyph_close() { out_.push_back({PathSegment::kClose}); }

namespace {

// State shared by the callbacks through FreeType's user pointer; open is true once a contour has
// started and has not yet been closed.
struct OutlineWalk {
  GlyphOutlineSink* sink;
  bool open = false;
};

OutlineWalk* walk_of(void* user) { return static_cast<OutlineWalk*>(user); }

// Each callback returns 0 so that FreeType carries on with the decomposition.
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

struct OverlayFont::Impl {
  std::string bytes;  // FreeType reads the face from here while it lives
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face is released before the library that created it.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

OverlayFont::~OverlayFont() = default;

std::unique_ptr<OverlayFont> OverlayFont::parse(std::string bytes, int face_index) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  // On any failure impl is destroyed on return, releasing whatever had been created.
  if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
  if (FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                         static_cast<FT_Long>(impl->bytes.size()), face_index, &impl->face) != 0) {
    // Setting face to null keeps the destructor from passing a face that failed to open to
    // FT_Done_Face.
    impl->face = nullptr;
    return nullptr;
  }
  // Glyphs come from the Unicode map only; a face without one, or without
  // outlines (a bitmap font), cannot draw text.
  if (FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE) != 0 || !FT_IS_SCALABLE(impl->face) ||
      impl->face->units_per_EM == 0)
    return nullptr;
  std::unique_ptr<OverlayFont> font(new OverlayFont());
  font->impl_ = std::move(impl);
  return font;
}

// White space is skipped, so a face without those glyphs can still cover a sentence; glyph index 0
// means the character is missing.
bool OverlayFont::covers(std::string_view utf8) const {
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = util::next_code_point(utf8, i);
    if (util::is_white_space(cp)) continue;
    if (FT_Get_Char_Index(impl_->face, cp) == 0) return false;
  }
  return true;
}

TextLine OverlayFont::layout_text_line(std::string_view utf8, float size) const {
  TextLine line;
  FT_Face face = impl_->face;
  // Glyphs load unscaled, in font units: at size 12 with 2048 units per em, scale is 12 / 2048 ≈
  // 0.00586 per unit.
  const float scale = size / static_cast<float>(face->units_per_EM);
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  float pen = 0;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = util::next_code_point(utf8, i);
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    // No hinting and no embedded bitmaps keep each glyph as an exact outline; a missing character
    // has index 0 and loads the face's missing-glyph shape.
    const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, glyph, flags) == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      // The sink is given the current pen and appends into line.segments, so each glyph follows
      // the one before it.
      GlyphOutlineSink sink(line.segments, scale, pen);
      OutlineWalk walk{&sink};
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk);
      // FreeType never reports a contour's end, so the glyph's last contour is closed here.
      if (walk.open) sink.glyph_close();
    }
    FT_Fixed advance = 0;
    // An advance that cannot be read, or is not positive, becomes one em, so the pen always moves
    // forward.
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0 || advance <= 0)
      advance = face->units_per_EM;
    pen += static_cast<float>(advance) * scale;
  }
  // The width is the sum of the advances, not the extent of the outlines.
  line.width = pen;
  return line;
}

util::Result<std::unique_ptr<OverlayFont>> load_overlay_font(
    const std::vector<FontFace>& candidates, const std::vector<std::string>& texts) {
  std::unique_ptr<OverlayFont> first_parsed;
  // A file that cannot be read is skipped without a log entry; one that does not parse is logged.
  for (const FontFace& c : candidates) {
    auto bytes = platform::read_file(c.path);
    if (!bytes) continue;
    auto font = OverlayFont::parse(std::move(bytes.value()), c.face_index);
    if (!font) {
      util::append_log("字型無法解析：" + c.path.string());
      continue;
    }
    bool covers_all = true;
    // Once one text is not covered, the later texts are not checked.
    for (const std::string& t : texts) covers_all = covers_all && font->covers(t);
    if (covers_all) return font;
    // Keep only the first: a fallback that lacks some characters still
    // beats no text at all, and the others need not stay in memory.
    if (!first_parsed) first_parsed = std::move(font);
  }
  if (first_parsed) return first_parsed;
  return util::make_error(kNoFontText);
}

}  // namespace engine
