// The toolkit's handle of a texture made by Services::create_pixel_texture
// (main_window.cpp owns the GL side). Null when there is none.
#pragma once

#include <imgui.h>

namespace app {

struct Texture;

ImTextureID share_texture_id(const Texture* texture);

}  // namespace app
