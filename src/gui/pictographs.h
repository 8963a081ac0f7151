// Pictographs above U+FFFF in labels.
//
// Debian's Dear ImGui stores characters in 16 bits, so 💾 🖨 📱 and the rest
// cannot be glyphs of their own. Each known pictograph gets a private-use
// code point (U+E000 + its position in the table) whose glyph the font atlas
// draws from a symbol font. Labels keep their real characters everywhere in
// the program; map_pictographs runs just before a text reaches ImGui (a
// label, a field's value, pasted text), typed_character on each typed
// character (text_input.h), and unmap_pictographs on what a text field hands
// back and on copied text. Any thread.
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

// Any other character above U+FFFF (an emoji in a file name or a typed
// watermark) gets a private-use code point of its own from here on, the
// first time it is met, for the life of the process; the atlas draws it from
// the first fallback font that has it.
inline constexpr char32_t kOtherAstralBase = 0xE100;
inline constexpr char32_t kOtherAstralEnd = 0xF900;  // the private-use area's end

// The private-use code point of a pictograph or other character above
// U+FFFF; 0 for a character of 16 bits, or when every code point is taken.
char32_t pictograph_slot(char32_t cp);

// The character a private-use code point stands for; 0 when it stands for none.
char32_t pictograph_source(char32_t slot);

// What the text fields get for one typed character: the stand-in of a
// character above U+FFFF (U+FFFD once none is left), nothing (0) for a
// variation selector, any other character as it is. GLFW hands typed
// characters one by one, and ImGui would turn one above U+FFFF into U+FFFD.
char32_t typed_character(char32_t cp);

// The text with every character above U+FFFF replaced by its private-use
// character (U+FFFD once none is left); invalid UTF-8 becomes U+FFFD too.
std::string map_pictographs(std::string_view text);

// The reverse: the text an edited field gives back, with every private-use
// stand-in turned back into its character.
std::string unmap_pictographs(std::string_view text);

}  // namespace app
