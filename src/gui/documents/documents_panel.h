// The documents panel's rules that drawing and tests share.
#pragma once

#include <cstddef>

namespace app {

struct AppState;

// The rows' scroll area: at most max(available − R, 60), R = 110 with two or
// more documents (room for the two buttons under the list), else 30.
float documents_list_height(float available, size_t document_count);

// The merge and save-all buttons: two or more documents, no job running,
// and no removal in this frame.
bool show_list_buttons(const AppState& state, bool removed_this_frame);

inline constexpr const char* kAddHover =
    "Word、Excel、PowerPoint、PDF\n也可以直接把檔案或資料夾拖進視窗";
inline constexpr const char* kRemoveHover = "從清單移除（不會刪你的原檔）";

}  // namespace app
