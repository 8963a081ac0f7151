// What both ways of drawing the overlays begin with: a font that has every
// character the options will show, and the stamp's picture when the stamp
// is on.
#pragma once

#include <memory>
#include <optional>

#include "config/output_options.h"
#include "engine/overlays/font_outlines.h"
#include "engine/overlays/overlays.h"
#include "util/result.h"

namespace engine {

struct OverlayInputs {
  std::unique_ptr<OverlayFont> font;
  std::optional<RgbaImage> stamp;
};

util::Result<OverlayInputs> load_overlay_inputs(const config::OutputOptions& o);

}  // namespace engine
