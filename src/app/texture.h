// A GPU texture as the page view sees it: a name and a size. Made and freed
// only on the window thread (gl_textures.h); freeing waits until after the
// frame that may still draw it has been rendered.
#pragma once

#include <cstdint>
#include <memory>

namespace app {

struct Texture {
  uint32_t id = 0;
  int width = 0;
  int height = 0;
};
using TextureRef = std::shared_ptr<Texture>;

}  // namespace app
