#include "gui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "gui/pictographs.h"
#include "util/log.h"
#include "util/utf8.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr float kSizes[int(FontRole::kCount)] = {12.0f, 14.5f, 16.0f, 17.0f, 20.0f, 34.0f, 36.0f};

std::optional<std::vector<unsigned char>> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<LoadedFont> load_first(const std::vector<FontFile>& candidates, const char* what) {
  auto f = first_readable_font(candidates, read_whole);
  if (!f) util::append_log(std::string("找不到字型：") + what);
  return f;
}

bool init_face(stbtt_fontinfo& info, const LoadedFont& font) {
  int offset = stbtt_GetFontOffsetForIndex(font.bytes.data(), font.file.face_index);
  return offset >= 0 && stbtt_InitFont(&info, font.bytes.data(), offset) != 0;
}

}  // namespace

float font_size(FontRole role) { return kSizes[int(role)]; }

std::optional<LoadedFont> first_readable_font(const std::vector<FontFile>& candidates,
                                              const FontReader& reader) {
  for (const auto& c : candidates) {
    if (auto bytes = reader(c.path)) return LoadedFont{c, std::move(*bytes)};
  }
  return std::nullopt;
}

std::vector<FontFile> symbol_font_candidates() {
  std::vector<FontFile> list;
  platform::add_unique_font(list,
                            platform::fontconfig_match("DejaVu Sans:style=Book", "DejaVu Sans"));
  platform::add_unique_font(list, FontFile{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0});
  return list;
}

std::vector<FontFile> pictograph_font_candidates() {
  std::vector<FontFile> list;
  platform::add_unique_font(list, platform::fontconfig_match("Symbola", "Symbola"));
  platform::add_unique_font(
      list, FontFile{"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", 0});
  return list;
}

Fonts& Fonts::get() {
  static Fonts fonts;
  return fonts;
}

Fonts::Fonts() {
  for (char32_t c = 0x20; c < 0x7F; ++c) chars_.insert(c);
  // Characters that messages build at run time (numbers, punctuation).
  for (char32_t c : std::u32string(U"…，。、：；！？（）「」『』／～　＋－→✔✖●⚠")) chars_.insert(c);
  chars_.insert(0xFFFD);
}

void Fonts::load() {
  if (loaded_) return;
  loaded_ = true;
  cjk_ = load_first(cjk_font_candidates(), "Noto Sans CJK TC");
  symbols_ = load_first(symbol_font_candidates(), "DejaVu Sans");
  pictographs_ = load_first(pictograph_font_candidates(), "Symbola");
  dirty_ = true;
}

void Fonts::note(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;  // ASCII is always in the atlas
      continue;
    }
    note_code_point(util::next_code_point(text, i));
  }
}

void Fonts::note_code_point(char32_t cp) {
  if (cp < 0x80 || cp > 0xFFFF) return;
  if (chars_.insert(cp).second) dirty_ = true;
}

void Fonts::add_pictograph_glyphs(ImFontAtlas& atlas, ImFont* font, float px) {
  // Symbola first (the interface's pictographs), then DejaVu Sans, for the
  // characters above U+FFFF the atlas cannot hold as themselves.
  stbtt_fontinfo pic{}, sym{};
  const bool have_pic = pictographs_ && init_face(pic, *pictographs_);
  const bool have_sym = symbols_ && init_face(sym, *symbols_);
  if (!have_pic && !have_sym) return;
  // Glyph tops are measured from the line top: the CJK face's ascent, as
  // ImGui rounds it for its own glyphs.
  float ascent_px = px * 0.8f;
  float em_px = px * 0.7f;
  if (cjk_) {
    stbtt_fontinfo base{};
    if (init_face(base, *cjk_)) {
      int asc = 0, desc = 0, gap = 0;
      stbtt_GetFontVMetrics(&base, &asc, &desc, &gap);
      float s = stbtt_ScaleForPixelHeight(&base, px);
      ascent_px = std::floor(float(asc) * s + 1.0f);
      // ImGui scales the face so that ascent - descent is px; a Han
      // character's em is then this many pixels.
      em_px = px * stbtt_ScaleForPixelHeight(&base, 1.0f) /
              stbtt_ScaleForMappingEmToPixels(&base, 1.0f);
    }
  }
  for (char32_t slot : chars_) {
    char32_t source = pictograph_source(slot);
    if (!source) continue;
    const bool interface_pictograph = slot < kPictographBase + kPictographs.size();
    if (interface_pictograph && have_pic) {
      // Symbola draws 📁 as an open folder seen from the side, which reads
      // as a book at text size; its plain folder 🗀 reads as what it is.
      if (source == 0x1F4C1 && stbtt_FindGlyphIndex(&pic, 0x1F5C0)) source = 0x1F5C0;
      // Symbola predates the broom (Unicode 11); a wastebasket-like mark
      // with a sweep is not available, so the "clear" pictograph borrows ⌫.
      if (!stbtt_FindGlyphIndex(&pic, int(source))) source = 0x232B;
    }
    // The first face that has it; where none has, ImGui's fallback glyph.
    const LoadedFont* from = nullptr;
    stbtt_fontinfo* face = nullptr;
    if (have_pic && stbtt_FindGlyphIndex(&pic, int(source))) {
      from = &*pictographs_, face = &pic;
    } else if (have_sym && stbtt_FindGlyphIndex(&sym, int(source))) {
      from = &*symbols_, face = &sym;
    } else {
      continue;
    }
    // Symbola's line height is much taller than its pictographs: size them
    // by the em, a little larger than a Han character.
    const float scale = stbtt_ScaleForMappingEmToPixels(face, em_px * 1.1f);
    int x0, y0, x1, y1, adv, lsb;
    stbtt_GetCodepointBitmapBox(face, int(source), scale, scale, &x0, &y0, &x1, &y1);
    stbtt_GetCodepointHMetrics(face, int(source), &adv, &lsb);
    int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
    int rect = atlas.AddCustomRectFontGlyph(font, ImWchar(slot), w, h,
                                            std::ceil(float(adv) * scale) + 1.0f,
                                            ImVec2(float(x0), std::round(ascent_px) + float(y0)));
    pending_.push_back({rect, source, scale, from});
  }
}

void Fonts::render_pictograph_glyphs(ImFontAtlas& atlas) {
  if (pending_.empty()) return;
  unsigned char* rgba = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&rgba, &tw, &th);
  std::vector<unsigned char> alpha;
  for (const auto& g : pending_) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
    stbtt_fontinfo face{};
    if (!r->IsPacked() || !g.from || !init_face(face, *g.from)) continue;
    alpha.assign(size_t(r->Width) * r->Height, 0);
    stbtt_MakeCodepointBitmap(&face, alpha.data(), r->Width, r->Height, r->Width, g.scale, g.scale,
                              int(g.source));
    for (int y = 0; y < r->Height; ++y) {
      for (int x = 0; x < r->Width; ++x) {
        unsigned char* p = rgba + (size_t(r->Y + y) * tw + (r->X + x)) * 4;
        p[0] = p[1] = p[2] = 255;
        p[3] = alpha[size_t(y) * r->Width + x];
      }
    }
  }
  pending_.clear();
}

void Fonts::build(ImFontAtlas& atlas, float scale) {
  load();
  atlas.Clear();
  pending_.clear();
  ImFontGlyphRangesBuilder builder;
  for (char32_t c : chars_) {
    if (pictograph_source(c)) continue;  // drawn by add_pictograph_glyphs
    builder.AddChar(ImWchar(c));
  }
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  ranges_.assign(ranges.begin(), ranges.end());

  for (int role = 0; role < int(FontRole::kCount); ++role) {
    float px = kSizes[role] * scale;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the bytes stay ours, shared by every size
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    ImFont* font = nullptr;
    if (cjk_) {
      cfg.FontNo = cjk_->file.face_index;
      font = atlas.AddFontFromMemoryTTF(cjk_->bytes.data(), int(cjk_->bytes.size()), px, &cfg,
                                        ranges_.data());
    } else {
      cfg.SizePixels = px;
      font = atlas.AddFontDefault(&cfg);
    }
    cfg.MergeMode = true;
    for (auto* extra : {&symbols_, &pictographs_}) {
      if (!*extra) continue;
      cfg.FontNo = (*extra)->file.face_index;
      atlas.AddFontFromMemoryTTF((*extra)->bytes.data(), int((*extra)->bytes.size()), px, &cfg,
                                 ranges_.data());
    }
    fonts_[role] = font;
    add_pictograph_glyphs(atlas, font, px);
  }
  atlas.Build();
  render_pictograph_glyphs(atlas);
  // ImGui's default is the first font added (the small one); every text
  // that names no size is body text.
  if (ImGui::GetCurrentContext() && ImGui::GetIO().Fonts == &atlas) {
    ImGui::GetIO().FontDefault = fonts_[int(FontRole::kBody)];
  }
  dirty_ = false;
}

void Fonts::forget_atlas() {
  for (ImFont*& font : fonts_) font = nullptr;
  pending_.clear();
  dirty_ = true;
}

std::string ui_text(std::string_view text) {
  std::string mapped = map_pictographs(text);
  Fonts::get().note(mapped);
  return mapped;
}

}  // namespace app
