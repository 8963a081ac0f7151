// Shadings made gray where they stand.
//
// An axial or radial shading in DeviceRGB whose colours come from
// exponential functions (or a stitching of them) draws, at every point,
// the colour that function gives; taking the luma of both ends of each
// function gives, at every point, the luma of the colour it drew (luma is
// linear), which is what a gray picture of the page would show. Such a
// shading becomes one in DeviceGray, drawn by gray copies of its functions
// (the file's own may have other uses); a shading in DeviceGray stays as it
// is. Any other shading (other types, spaces or functions) is not handled
// here. A shading pattern is gray when its shading is.
#pragma once

#include <map>
#include <set>
#include <string>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/qpdf/object_walk.h"

namespace engine {

class GrayShadings {
 public:
  // Whether the shading (a dictionary) draws in gray, made so here when
  // it can be. Throws what qpdf throws.
  bool shading(QPDFObjectHandle shading);

  // The names (with "/") of the resources' shadings and shading patterns
  // that draw in gray, each made so here when it can be, as "s/Name" and
  // "p/Name".
  std::set<std::string> gray_names(QPDFObjectHandle resources);

  // Why the first walk over a shading's functions stopped; kNone if none did.
  WalkStop stopped() const { return stopped_; }

 private:
  std::map<QPDFObjGen, bool> memo_;
  WalkStop stopped_ = WalkStop::kNone;
};

}  // namespace engine
