// Pictographs above U+FFFF in labels.
//
// Debian's Dear ImGui stores characters in 16 bits, so 💾 🖨 📱 and the rest
// cannot be glyphs of their own. Each known pictograph gets a private-use
// code point (U+E000 + its position in the table) whose glyph the font atlas
// draws from a symbol font. Labels keep their real characters everywhere in
// the program; map_pictographs runs just before a text reaches ImGui.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace app {

inline constexpr char32_t kPictographBase = 0xE000;

// The astral pictographs the interface uses, in private-use order.
inline constexpr std::array<char32_t, 12> kPictographs = {
    0x1F517,  // 🔗
    0x1F4BE,  // 💾
    0x1F5D1,  // 🗑
    0x1F5BC,  // 🖼
    0x1F5A8,  // 🖨
    0x1F558,  // 🕘
    0x1F4F1,  // 📱
    0x1F4C4,  // 📄
    0x1F4C1,  // 📁
    0x1F5C2,  // 🗂
    0x1F527,  // 🔧
    0x1F9F9,  // 🧹
};

// The private-use code point of a pictograph, or 0 when it is not in the table.
char32_t pictograph_slot(char32_t cp);

// The text with every known pictograph replaced by its private-use character
// and every other character above U+FFFF by U+FFFD; invalid UTF-8 becomes
// U+FFFD too.
std::string map_pictographs(std::string_view text);

}  // namespace app
