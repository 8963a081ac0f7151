/*
 * Bounds a recursive walk over qpdf objects. Each Step enters the walk when it is made and leaves
 * it when destroyed, and only if it was let in. enter refuses an object once the visit count or
 * the depth is used up, or when an indirect object is already on the current path. The first
 * refusal's reason is kept.
 */
#include "engine/qpdf/object_walk.h"

#include <algorithm>

namespace engine {

ObjectWalk::Step::Step(ObjectWalk& walk, QPDFObjectHandle object) : walk_(walk) {
  const bool indirect = object.isIndirect();
  // Direct objects are never put on the path.
  taken_ = walk_.enter(indirect ? object.getObjGen() : QPDFObjGen(), indirect, on_path_);
}

ObjectWalk::Step::Step(ObjectWalk& walk, QPDFObjGen object) : walk_(walk) {
  taken_ = walk_.enter(object, true, on_path_);
}

ObjectWalk::Step::~Step() {
  if (taken_) walk_.leave(on_path_);
}

bool ObjectWalk::enter(QPDFObjGen object, bool indirect, bool& on_path) {
  // Visits are never taken back, so they bound the whole walk, while leave restores the depth.
  if (visits_ >= max_visits_) {
    stop(WalkStop::kVisits);
    return false;
  }
  if (depth_ >= max_depth_) {
    stop(WalkStop::kDepth);
    return false;
  }
  if (indirect) {
    // Paths are short (the depth bound): a look along them costs little.
    if (std::find(path_.begin(), path_.end(), object) != path_.end()) {
      stop(WalkStop::kCycle);
      return false;
    }
    path_.push_back(object);
    on_path = true;
  }
  ++visits_;
  ++depth_;
  return true;
}

void ObjectWalk::leave(bool on_path) {
  --depth_;
  if (on_path) path_.pop_back();
}

void ObjectWalk::stop(WalkStop why) {
  if (stopped_ == WalkStop::kNone) stopped_ = why;
}

std::string walk_stop_text(WalkStop why) {
  switch (why) {
    case WalkStop::kNone: return {};
    case WalkStop::kCycle: return "自身參照";
    case WalkStop::kDepth: return "層數過深";
    case WalkStop::kVisits: return "物件過多";
  }
  return {};
}

}  // namespace engine
