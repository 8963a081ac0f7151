// Theme colours in ImGui's forms. ImGui code only.
#pragma once

#include <imgui.h>

#include "app/theme.h"

namespace app {

inline ImVec4 to_vec4(Rgba c) {
  return ImVec4(float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, float(c.a) / 255.0f);
}

inline ImU32 to_u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

}  // namespace app
