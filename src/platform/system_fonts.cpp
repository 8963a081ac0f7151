/*
 * Looks up installed font faces through fontconfig and keeps only those whose file lies under the
 * system font folders. fontconfig_match and fonts_with_character query fontconfig and hand their
 * results to add_unique_font, which applies the folder test and drops duplicates.
 * cjk_font_candidates builds its list from fixed paths plus two fontconfig queries, so the order
 * of its calls is the order of preference.
 */
#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool in_system_font_folder(const std::filesystem::path& p) {
  const std::string& s = p.native();
  // rfind with position 0 tests only for a prefix on the path's text, so a relative path never
  // matches.
  return s.rfind("/usr/share/fonts/", 0) == 0 || s.rfind("/usr/local/share/fonts/", 0) == 0;
}

std::optional<SystemFontFace> fontconfig_match(const char* pattern, const char* family) {
  // The substitutions fill in defaults that FcFontMatch needs before the pattern is matched.
  if (!FcInit()) return std::nullopt;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!pat) return std::nullopt;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return std::nullopt;
  std::optional<SystemFontFace> out;
  FcChar8* file = nullptr;
  FcChar8* fam = nullptr;
  int index = 0;
  // With no family, family_ok starts true and the loop never runs. Otherwise each family name the
  // match lists is tried in turn, as a substring test.
  bool family_ok = family == nullptr;
  for (int i = 0; !family_ok && FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
    family_ok =
        std::string_view(reinterpret_cast<const char*>(fam)).find(family) != std::string_view::npos;
  if (family_ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // FC_INDEX may be absent, in which case index stays 0, the first face.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    out = SystemFontFace{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
  }
  FcPatternDestroy(match);
  return out;
}

void add_unique_font(std::vector<SystemFontFace>& list, const std::optional<SystemFontFace>& f) {
  if (!f || !in_system_font_folder(f->path)) return;
  for (const auto& g : list)
    if (g.path == f->path && g.face_index == f->face_index) return;
  list.push_back(*f);
}

std::vector<SystemFontFace> fonts_with_character(char32_t cp) {
  // Faces dropped by add_unique_font (duplicates, or files outside the system folders) do not
  // count toward this limit, because list only grows when a face is kept.
  constexpr size_t kMostFaces = 4;
  std::vector<SystemFontFace> list;
  if (!FcInit()) return list;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, static_cast<FcChar32>(cp));
  FcPatternAddCharSet(pat, FC_CHARSET, wanted);
  FcPatternAddBool(pat, FC_OUTLINE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // Trim is FcFalse, so every font is ranked, including ones without the character. The two checks
  // below filter those out.
  FcFontSet* sorted = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  FcCharSetDestroy(wanted);
  if (!sorted) return list;
  for (int i = 0; i < sorted->nfont && list.size() < kMostFaces; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* chars = nullptr;
    FcBool outline = FcFalse;
    FcChar8* file = nullptr;
    int index = 0;
    // The sort ranks every font; only those that have the character count.
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch ||
        !FcCharSetHasChar(chars, static_cast<FcChar32>(cp)))
      continue;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    add_unique_font(list, SystemFontFace{reinterpret_cast<const char*>(file), index});
  }
  FcFontSetDestroy(sorted);
  return list;
}

std::vector<SystemFontFace> cjk_font_candidates() {
  std::vector<SystemFontFace> list;
  // A fixed path that names the same file and face as an earlier match is dropped by
  // add_unique_font, so each face appears once.
  add_unique_font(list, fontconfig_match("Noto Sans CJK TC:style=Regular", "Noto Sans CJK TC"));
  // Face 3 of the collection is Traditional Chinese; face 0 is the Japanese
  // one, whose Han forms look wrong to Traditional Chinese readers.
  add_unique_font(list,
                  SystemFontFace{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 3});
  add_unique_font(list, SystemFontFace{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0});
  add_unique_font(list, SystemFontFace{"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0});
  add_unique_font(list, SystemFontFace{"/usr/share/fonts/truetype/arphic/uming.ttc", 0});
  // The last fallback is fontconfig's choice for Taiwanese text in any family. It adds nothing
  // when it resolves to a face already listed.
  add_unique_font(list, fontconfig_match("sans-serif:lang=zh-tw", nullptr));
  return list;
}

}  // namespace platform
