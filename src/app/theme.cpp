/*
 * Keeps the process-wide theme index as given and resolves it to a palette row by clamping to the
 * last row, so theme_row(9) gives row 3.
 */
#include "app/theme.h"

#include <algorithm>
#include <cstddef>

namespace app {

namespace {
uint8_t g_current_theme = kDefaultTheme;
}

const ThemeRow& theme_row(uint8_t index) {
  return kThemePalette[std::min<size_t>(index, kThemePalette.size() - 1)];
}

uint8_t current_theme() { return g_current_theme; }
void set_current_theme(uint8_t index) { g_current_theme = index; }
const ThemeRow& theme() { return theme_row(g_current_theme); }

Rgba status_colour(StatusKind kind, const ThemeRow& row) {
  switch (kind) {
    case StatusKind::kSuccess: return row.success;
    case StatusKind::kFailure: return row.failure;
    // kInfo, like any unlisted kind, falls to the row's text colour.
    case StatusKind::kInfo: break;
  }
  return row.text;
}

}  // namespace app
