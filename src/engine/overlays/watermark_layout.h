// The watermark's look and layout: its colour here; its opacity and where
// the copies of a tiled watermark stand (overlays.h, for the tests) are
// defined beside it.
#pragma once

#include <array>
#include <cstdint>

#include "config/output_options.h"
#include "engine/overlays/overlays.h"

namespace engine {

// The watermark's colour: gray, or red when asked. For a gray output it is
// drawn gray at once: the colour stage then finds nothing to turn into a
// picture, and the page's text stays text.
std::array<uint32_t, 3> watermark_rgb(const config::OutputOptions& o);

}  // namespace engine
