#include "engine/colour/gray_shadings.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/colour/colour.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

constexpr int kMaxStitched = 64;
// A gradient's functions looked at, at most, and how deep stitching goes:
// a few functions listing each other many times over is PDFium's to draw.
constexpr int kMaxFunctionDepth = 32;
constexpr size_t kMaxFunctionSteps = 4096;
constexpr size_t kMaxNames = 10000;

std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// Three numbers from 0 to 1 as the gray of their luma, one number.
std::optional<Handle> gray_of(Handle rgb) {
  if (!rgb.isArray() || rgb.getArrayNItems() != 3) return std::nullopt;
  uint32_t c[3];
  for (int i = 0; i < 3; ++i) {
    Handle v = rgb.getArrayItem(i);
    if (!v.isNumber()) return std::nullopt;
    const double x = v.getNumericValue();
    c[i] = static_cast<uint32_t>((x < 0 ? 0 : x > 1 ? 1 : x) * 255 + 0.5);
  }
  Handle out = Handle::newArray();
  out.appendItem(Handle::newReal(static_cast<double>(luma(c[0], c[1], c[2])) / 255.0, 5, true));
  return out;
}

// The gray copy of an RGB function made of exponential functions (or a
// stitching of them): nullopt when it is of another kind, or the walk stops
// in it (a stitching function that lists itself). The file's own function
// stays as it is: another use of it (a spot colour's tint transform, say)
// still reads it in colour.
std::optional<Handle> gray_function(Handle function, ObjectWalk& walk) {
  ObjectWalk::Step step(walk, function);
  if (!step || !function.isDictionary()) return std::nullopt;
  Handle type = function.getKey("/FunctionType");
  if (!type.isInteger()) return std::nullopt;
  if (type.getIntValue() == 3) {
    Handle parts = function.getKey("/Functions");
    if (!parts.isArray() || parts.getArrayNItems() > kMaxStitched) return std::nullopt;
    Handle gray_parts = Handle::newArray();
    for (Handle part : parts.getArrayAsVector()) {
      auto gray = gray_function(part, walk);
      if (!gray) return std::nullopt;
      gray_parts.appendItem(*gray);
    }
    Handle out = function.unsafeShallowCopy();
    out.replaceKey("/Functions", gray_parts);
    return out;
  }
  if (type.getIntValue() != 2 || function.hasKey("/Range")) return std::nullopt;
  auto c0 = gray_of(function.getKey("/C0")), c1 = gray_of(function.getKey("/C1"));
  if (!c0 || !c1) return std::nullopt;
  Handle out = function.unsafeShallowCopy();
  out.replaceKey("/C0", *c0);
  out.replaceKey("/C1", *c1);
  return out;
}

bool make_gray(Handle shading, WalkStop& stopped) {
  if (!shading.isDictionary()) return false;
  Handle type = shading.getKey("/ShadingType");
  if (!type.isInteger() || (type.getIntValue() != 2 && type.getIntValue() != 3)) return false;
  const std::string space = name_of(shading.getKey("/ColorSpace"));
  if (space == "/DeviceGray") return true;
  if (space != "/DeviceRGB") return false;
  std::optional<Handle> background;
  if (shading.hasKey("/Background")) {
    background = gray_of(shading.getKey("/Background"));
    if (!background) return false;
  }
  ObjectWalk walk(kMaxFunctionDepth, kMaxFunctionSteps);
  std::optional<Handle> function = gray_function(shading.getKey("/Function"), walk);
  if (stopped == WalkStop::kNone) stopped = walk.stopped();
  if (!function) return false;
  // Made whole before anything changes.
  shading.replaceKey("/Function", *function);
  if (background) shading.replaceKey("/Background", *background);
  shading.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
  return true;
}

}  // namespace

bool GrayShadings::shading(Handle shading) {
  if (!shading.isIndirect()) return make_gray(shading, stopped_);
  auto [known, fresh] = memo_.try_emplace(shading.getObjGen(), false);
  if (fresh) known->second = make_gray(shading, stopped_);
  return known->second;
}

std::set<std::string> GrayShadings::gray_names(Handle resources) {
  std::set<std::string> out;
  if (!resources.isDictionary()) return out;
  Handle shadings = resources.getKey("/Shading");
  if (shadings.isDictionary() && shadings.getKeys().size() <= kMaxNames)
    for (auto [name, value] : shadings.getDictAsMap())
      if (shading(value.isStream() ? value.getDict() : value)) out.insert("s" + name);
  Handle patterns = resources.getKey("/Pattern");
  if (patterns.isDictionary() && patterns.getKeys().size() <= kMaxNames)
    for (auto [name, value] : patterns.getDictAsMap()) {
      if (!value.isDictionary() || !value.getKey("/PatternType").isInteger() ||
          value.getKey("/PatternType").getIntValue() != 2 || value.hasKey("/ExtGState"))
        continue;
      if (shading(value.getKey("/Shading"))) out.insert("p" + name);
    }
  return out;
}

}  // namespace engine
