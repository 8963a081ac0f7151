// The window's fonts: Noto Sans CJK TC (face 3 of the collection), with
// DejaVu Sans and Symbola merged behind it for symbols, at the text sizes the
// window uses.
//
// The atlas holds only the characters the interface has shown or the user
// has typed, not the whole CJK range (that would be a 64 MB atlas and a slow
// start). Every text reaches ImGui through ui_text(), which records its
// characters; a character not in the atlas yet marks it for a rebuild before
// the next frame, so it is drawn from the frame after on. Window thread only.
#pragma once

#include "platform/system_fonts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace app {

enum class FontRole : int {
  kSmall,    // 12: small text, page numbers
  kBody,     // 14.5: every other text
  kStrong,   // 16
  kLarge,    // 17: the install button
  kHeading,  // 20
  kHint,     // 34: the drop hint
  kHuge,     // 36: the printer card's pictographs
  kCount,
};

float font_size(FontRole role);

// One font file and the face inside it.
using FontFile = platform::SystemFontFace;

struct LoadedFont {
  FontFile file;
  std::vector<unsigned char> bytes;
};

// The first candidate that the reader can read whole; later ones are never
// read. nullopt when none can.
using FontReader =
    std::function<std::optional<std::vector<unsigned char>>(const std::filesystem::path&)>;
std::optional<LoadedFont> first_readable_font(const std::vector<FontFile>& candidates,
                                              const FontReader& reader);

// Candidates in order of preference, found through fontconfig and a fixed
// list of Debian paths. Only files under the system font folders qualify.
using platform::cjk_font_candidates;                 // the list the PDF overlays use too
std::vector<FontFile> symbol_font_candidates();      // DejaVu Sans
std::vector<FontFile> pictograph_font_candidates();  // Symbola

class Fonts {
 public:
  static Fonts& get();

  // Reads the font files once.
  void load();
  bool has_cjk() const { return cjk_.has_value(); }

  // Records the characters of a text already passed through map_pictographs.
  void note(std::string_view mapped_utf8);
  void note_code_point(char32_t cp);

  // A character came in that the atlas lacks.
  bool needs_rebuild() const { return dirty_; }

  // Rebuilds the atlas for the recorded characters at the given scale.
  void build(ImFontAtlas& atlas, float scale);

  // The atlas the fonts live in went with its ImGui context: a window
  // opened later in the same process builds a new one.
  void forget_atlas();

  ImFont* font(FontRole role) const { return fonts_[int(role)]; }

 private:
  Fonts();
  void add_pictograph_glyphs(ImFontAtlas& atlas, ImFont* font, float px);
  void render_pictograph_glyphs(ImFontAtlas& atlas);

  std::optional<LoadedFont> cjk_, symbols_, pictographs_;
  std::set<char32_t> chars_;
  std::vector<uint16_t> ranges_;
  bool dirty_ = true;
  bool loaded_ = false;
  ImFont* fonts_[int(FontRole::kCount)] = {};
  struct PendingGlyph {
    int rect = 0;
    char32_t source = 0;
    float scale = 0;
    const LoadedFont* from = nullptr;  // the face that draws it
  };
  std::vector<PendingGlyph> pending_;
};

// The text as ImGui gets it: pictographs mapped, characters recorded.
std::string ui_text(std::string_view text);

}  // namespace app
