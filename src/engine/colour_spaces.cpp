/*
 * Rewrites CalGray colour spaces as the name /DeviceGray throughout a resource dictionary: the
 * named entries of its /ColorSpace, and the /ColorSpace of each XObject stream, recursing into
 * each XObject's own /Resources. The caller's `seen` set persists between calls, so a resource
 * dictionary or XObject shared by several pages is visited once.
 */
#include "engine/colour_spaces.h"

#include <cstddef>

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

constexpr int kMaxDepth = 8;
constexpr size_t kMaxEntries = 10000;

bool is_cal_gray(Handle space) {
  return space.isArray() && space.getArrayNItems() >= 1 && space.getArrayItem(0).isName() &&
         space.getArrayItem(0).getName() == "/CalGray";
}

void visit(Handle resources, int depth, std::set<QPDFObjGen>& seen) {
  if (!resources.isDictionary() || depth > kMaxDepth) return;
  if (resources.isIndirect() && !seen.insert(resources.getObjGen()).second) return;
  Handle spaces = resources.getKey("/ColorSpace");
  if (spaces.isDictionary() && spaces.getKeys().size() <= kMaxEntries)
    for (auto [name, space] : spaces.getDictAsMap())
      if (is_cal_gray(space)) spaces.replaceKey(name, Handle::newName("/DeviceGray"));
  Handle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary() || xobjects.getKeys().size() > kMaxEntries) return;
  for (auto [name, xobject] : xobjects.getDictAsMap()) {
    // An XObject already in `seen` is skipped before recursing, so a form that draws itself ends
    // the walk; depth past kMaxDepth stops it too.
    if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second) continue;
    Handle dict = xobject.getDict();
    if (is_cal_gray(dict.getKey("/ColorSpace")))
      dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
    visit(dict.getKey("/Resources"), depth + 1, seen);
  }
}

}  // namespace

void make_cal_gray_device_gray(Handle resources, std::set<QPDFObjGen>& seen) {
  visit(resources, 0, seen);
}

}  // namespace engine
