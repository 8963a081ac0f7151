// The four colour themes and the process-wide current theme.
//
// The table is constant; `current_theme` is the index last given to
// apply_theme, kept as given (it may exceed 3). Every lookup uses row
// min(current_theme, 3), so no lookup fails. Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/window/status_state.h"

namespace app {

// 8-bit red, green, blue, alpha, packed 0xRRGGBBAA.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  constexpr uint32_t packed() const {
    return (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | a;
  }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba hex_rgb(uint32_t rgb) {
  return Rgba{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
}

struct ThemeRow {
  std::string_view name;
  Rgba panel_bg, window_bg, button_bg, button_hover_bg, field_bg, outline, accent, selection_stroke,
      selection_bg, on_accent, text, weak_text, failure, success;
  bool dark = false;
};

inline constexpr std::array<ThemeRow, 4> kThemePalette = {{
    {"深色", hex_rgb(0x1A1A20), hex_rgb(0x26262E), hex_rgb(0x32323C), hex_rgb(0x40404C),
     hex_rgb(0x141418), hex_rgb(0x3A3A45), hex_rgb(0xD4A94A), hex_rgb(0xE6BB56), hex_rgb(0x8A6F2F),
     hex_rgb(0x1A1A20), hex_rgb(0xE8E6E0), hex_rgb(0x96938C), hex_rgb(0xE0B070), hex_rgb(0x7CC48A),
     true},
    {"米色", hex_rgb(0xF6F1E6), hex_rgb(0xFBF8F1), hex_rgb(0xE8DFCC), hex_rgb(0xDDD1B8),
     hex_rgb(0xFFFFFF), hex_rgb(0xCFC3AB), hex_rgb(0x9A6512), hex_rgb(0xB8781A), hex_rgb(0xE8CF96),
     hex_rgb(0xFFFFFF), hex_rgb(0x2B2520), hex_rgb(0x6B645A), hex_rgb(0xB0480F), hex_rgb(0x23803A),
     false},
    {"淺藍", hex_rgb(0xCCFFFF), hex_rgb(0xE8FFFF), hex_rgb(0xAEE8EC), hex_rgb(0x98DBE0),
     hex_rgb(0xFFFFFF), hex_rgb(0x8FC9CF), hex_rgb(0x9A6512), hex_rgb(0xB8781A), hex_rgb(0xE8CF96),
     hex_rgb(0xFFFFFF), hex_rgb(0x2B2520), hex_rgb(0x6B645A), hex_rgb(0xB0480F), hex_rgb(0x23803A),
     false},
    {"淺灰", hex_rgb(0xE6E6E6), hex_rgb(0xF3F3F3), hex_rgb(0xD4D4D4), hex_rgb(0xC6C6C6),
     hex_rgb(0xFFFFFF), hex_rgb(0xB8B8B8), hex_rgb(0x9A6512), hex_rgb(0xB8781A), hex_rgb(0xE8CF96),
     hex_rgb(0xFFFFFF), hex_rgb(0x2B2520), hex_rgb(0x6B645A), hex_rgb(0xB0480F), hex_rgb(0x23803A),
     false},
}};

inline constexpr uint8_t kDefaultTheme = 3;

// The row of an index: min(index, 3).
const ThemeRow& theme_row(uint8_t index);

// The index last set, unclamped.
uint8_t current_theme();
void set_current_theme(uint8_t index);

// The current row.
const ThemeRow& theme();

// A status message's colour in a theme, picked when it is drawn: messages
// pushed under another theme follow the current one.
Rgba status_colour(StatusKind kind, const ThemeRow& row);

}  // namespace app
