// GL textures for page images: RGBA8, linear filtering, clamped edges. The
// last reference to a texture queues its name; flush() deletes the queued
// names and must be called after the frame's draw data has been rendered,
// since draw lists keep raw texture names. Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/texture.h"
#include "platform/image_codec.h"

namespace app {

class TextureStore {
 public:
  TextureStore() : doomed_(std::make_shared<std::vector<uint32_t>>()) {}
  // `sharp`: nearest-neighbour filtering, for pictures shown at whole
  // multiples of their size (a QR code), where smoothing blurs the modules.
  TextureRef make(const platform::RgbaImage& picture, bool sharp = false);
  void flush();

 private:
  // Shared with the deleters, so a texture outliving the store is harmless.
  std::shared_ptr<std::vector<uint32_t>> doomed_;
};

}  // namespace app
