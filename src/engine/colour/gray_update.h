// Grayscale written as an update appended to a copy of the file
// (pdf_update.h): only the objects the stage changed are written again,
// so a long document is never rewritten whole (which costs qpdf's library
// every object in memory at once).
//
// What changed is found by comparison: before the stage edits anything,
// the text of every object the pages reach (their dictionaries, the page
// tree nodes above them, their content, resources, forms and pictures, the
// annotations' appearances; a stream by its dictionary) is noted; after
// it, the objects whose text differs are written, with the streams whose
// data the stage replaced and the annotations it changed on copies of its
// own (gray_annotation_facts.h).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/qpdf/object_walk.h"
#include "util/result.h"

namespace engine {

class ObjectsBefore {
 public:
  // Notes the objects `pages` and `appearances` reach. False where there
  // are more than the note holds, or they cannot be read.
  bool note(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages,
            const std::vector<std::vector<QPDFObjGen>>& appearances);

  // The objects noted whose text now differs; nullopt where one cannot be
  // read. (The stage makes no objects of its own.)
  std::optional<std::vector<QPDFObjGen>> changed(QPDF& pdf) const;

 private:
  void walk(QPDFObjectHandle from, bool root);

  // Objects noted at most (past this the stage writes the whole file), and
  // steps at most, direct objects included.
  static constexpr size_t kMaxNoted = 2'000'000;
  static constexpr size_t kMaxSteps = 4 * kMaxNoted;
  std::map<QPDFObjGen, std::string> texts_;
  // A walk the file makes endless, too deep or too long ends the note.
  ObjectWalk guard_{ObjectWalk::kDefaultDepth, kMaxSteps};
  bool full_ = false;
};

// Appends to `out` (a copy of the file `pdf` reads) the objects `changed`
// as `pdf` now holds them and the annotations in `annotations` (each as
// its text). False, with `out` as it was, where the file cannot take an
// update; a failed write is an error.
util::Result<bool> append_gray_update(QPDF& pdf, const std::filesystem::path& out,
                                      const std::vector<QPDFObjGen>& changed,
                                      const std::map<QPDFObjGen, std::string>& annotations);

}  // namespace engine
