// Fonts the system's packages installed, found through fontconfig.
//
// Font parsers (FreeType, stb_truetype) are only as safe as their input, so
// only faces under the system font folders are ever offered: never a path
// from the environment or the user.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

struct SystemFontFace {
  std::filesystem::path path;
  int face_index = 0;  // within a collection (.ttc)
};

bool in_system_font_folder(const std::filesystem::path& p);

// fontconfig's best match for a pattern, when its family contains `family`
// (nullptr: any family). fontconfig always answers something, often an
// unrelated face, hence the family check.
std::optional<SystemFontFace> fontconfig_match(const char* pattern, const char* family);

// Appends f when it is a system font not yet listed.
void add_unique_font(std::vector<SystemFontFace>& list, const std::optional<SystemFontFace>& f);

// Installed outline faces that have a glyph for the character, fontconfig's
// best first (at most a few; bitmap-only faces such as colour emoji fonts
// are left out: they cannot be drawn as outlines).
std::vector<SystemFontFace> fonts_with_character(char32_t cp);

// The faces that draw Traditional Chinese, best first: Noto Sans CJK TC,
// then the other Chinese faces Debian packages; only those installed.
std::vector<SystemFontFace> cjk_font_candidates();

}  // namespace platform
