// One guard for every walk over a file's own objects (colour spaces,
// functions, patterns, shadings, forms, resources, trees, outlines).
//
// A file can make any walk over its objects endless or huge: an object
// that names itself (directly or through others), nesting without end, or
// a few objects that name each other many times over (a stitching
// function listing one function a thousand times, each listing another
// such). Every such walk takes its steps through an ObjectWalk, which
// refuses a step into an object already on the walk's path, one past a
// depth, and any step after a number of steps, and keeps the first reason
// it refused. A walk whose step is refused treats the object as one it
// does not know, so its page takes the road the window takes (PDFium's
// own drawing or rewrite) rather than a guess.
//
// Plain data, no PDF library call: one walk per thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

enum class WalkStop {
  kNone,
  kCycle,   // an object already on the path: it names itself
  kDepth,   // nested deeper than the walk goes
  kVisits,  // more steps than the walk takes
};

class ObjectWalk {
 public:
  static constexpr int kDefaultDepth = 64;
  static constexpr size_t kDefaultVisits = 1'000'000;

  explicit ObjectWalk(int max_depth = kDefaultDepth, size_t max_visits = kDefaultVisits)
      : max_depth_(max_depth), max_visits_(max_visits) {}
  ObjectWalk(const ObjectWalk&) = delete;
  ObjectWalk& operator=(const ObjectWalk&) = delete;

  // One step into an object, taken back when the Step goes out of scope.
  // It is refused (false) when the object is already on the path, or the
  // step is deeper or later than the walk allows; the walk keeps why.
  // A direct object cannot be on the path: only its depth counts.
  class Step {
   public:
    Step(ObjectWalk& walk, QPDFObjectHandle object);
    Step(ObjectWalk& walk, QPDFObjGen object);  // an indirect object by number
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    explicit operator bool() const { return taken_; }

   private:
    ObjectWalk& walk_;
    bool taken_ = false;
    bool on_path_ = false;
  };

  // The first reason a step was refused; kNone while none was.
  WalkStop stopped() const { return stopped_; }
  // The current depth: steps taken and not yet taken back.
  int depth() const { return depth_; }
  size_t visits() const { return visits_; }

 private:
  bool enter(QPDFObjGen object, bool indirect, bool& on_path);
  void leave(bool on_path);
  void stop(WalkStop why);

  int max_depth_;
  size_t max_visits_;
  int depth_ = 0;
  size_t visits_ = 0;
  std::vector<QPDFObjGen> path_;  // the indirect objects on the path, outermost first
  WalkStop stopped_ = WalkStop::kNone;
};

// What a stop means, for the log: "自身參照", "層數過深", "物件過多"; empty
// for kNone.
std::string walk_stop_text(WalkStop why);

}  // namespace engine
