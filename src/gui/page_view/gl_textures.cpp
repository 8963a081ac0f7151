/*
 * Uploads RGBA images as GL textures and deletes them in batches. make wraps each Texture in a
 * TextureRef whose deleter only queues the GL name into the shared doomed_ list. flush then
 * deletes every queued name in one call and empties the list.
 */
#include "gui/page_view/gl_textures.h"

#include <GL/gl.h>

#include "platform/image_codec.h"

namespace app {

TextureRef TextureStore::make(const platform::RgbaImage& pic, bool sharp) {
  const GLint filter = sharp ? GL_NEAREST : GL_LINEAR;
  auto* t = new Texture;
  t->width = int(pic.width);
  t->height = int(pic.height);
  GLuint id = 0;
  glGenTextures(1, &id);
  t->id = id;
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(pic.width), GLsizei(pic.height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, pic.pixels.data());
  // The deleter holds only a weak reference. If the store is gone, lock fails and the texture
  // object is still freed, but its name is not queued.
  std::weak_ptr<std::vector<uint32_t>> queue = doomed_;
  return TextureRef(t, [queue](Texture* dead) {
    if (auto q = queue.lock()) q->push_back(dead->id);
    delete dead;
  });
}

void TextureStore::flush() {
  if (doomed_->empty()) return;
  std::vector<GLuint> names(doomed_->begin(), doomed_->end());
  glDeleteTextures(GLsizei(names.size()), names.data());
  doomed_->clear();
}

}  // namespace app
