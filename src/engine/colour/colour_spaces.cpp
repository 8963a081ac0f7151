/*
 * Turns CalGray colour spaces into /DeviceGray, starting at one resource dictionary and going
 * depth first into the XObject streams it names and their own /Resources. Each CalGray array found
 * in a /ColorSpace dictionary, or as an XObject's own /ColorSpace, is replaced by the name
 * /DeviceGray. The shared `seen` set keeps each indirect resource dictionary and each XObject to
 * one visit across calls. ObjectWalk steps bound how deep the nesting goes.
 */
#include "engine/colour/colour_spaces.h"

#include <cstddef>

#include "engine/qpdf/object_walk.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Forms nested in forms, as deep as the object rewrite looks.
constexpr int kMaxDepth = 9;
// A /ColorSpace or /XObject dictionary with more keys than this is left unchanged and, for
// XObjects, not entered.
constexpr size_t kMaxEntries = 10000;

bool is_cal_gray(Handle space) {
  return space.isArray() && space.getArrayNItems() >= 1 && space.getArrayItem(0).isName() &&
         space.getArrayItem(0).getName() == "/CalGray";
}

void visit(Handle resources, ObjectWalk& walk, std::set<QPDFObjGen>& seen) {
  if (!resources.isDictionary()) return;
  // Only indirect dictionaries are recorded in `seen`; a direct one is visited wherever it
  // appears.
  if (resources.isIndirect() && !seen.insert(resources.getObjGen()).second) return;
  ObjectWalk::Step step(walk, resources);
  if (!step) return;
  Handle spaces = resources.getKey("/ColorSpace");
  if (spaces.isDictionary() && spaces.getKeys().size() <= kMaxEntries)
    for (auto [name, space] : spaces.getDictAsMap())
      if (is_cal_gray(space)) spaces.replaceKey(name, Handle::newName("/DeviceGray"));
  Handle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary() || xobjects.getKeys().size() > kMaxEntries) return;
  for (auto [name, xobject] : xobjects.getDictAsMap()) {
    if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second) continue;
    ObjectWalk::Step into(walk, xobject);
    // When the walk refuses a step, the XObjects still left in this dictionary are not visited.
    if (!into) return;
    Handle dict = xobject.getDict();
    if (is_cal_gray(dict.getKey("/ColorSpace")))
      dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
    visit(dict.getKey("/Resources"), walk, seen);
  }
}

}  // namespace

void make_cal_gray_device_gray(Handle resources, std::set<QPDFObjGen>& seen) {
  // Each nested form spends two steps, one at its stream and one at its resources dictionary, so
  // this allows kMaxDepth levels of forms.
  ObjectWalk walk(2 * kMaxDepth);
  visit(resources, walk, seen);
}

}  // namespace engine
