// Grayscale by editing content streams, the forms they draw and
// annotation appearances where they stand (gray_content.h), through qpdf's
// library.
//
// Each step is a method of its own: the pages' content streams are read
// (pages drawing the same streams share them), then the colours each uses,
// the forms they draw and the annotation appearances; PDFium reads every
// distinct colour once; the forms are decided and made gray, each once;
// then the pages are edited, several streams of a page each alone where
// each can be (a stream that is a form or an appearance too then comes out
// the same for every use). Pages it cannot vouch for are left to PDFium's
// object rewrite.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/colour/gray_annotation_facts.h"

namespace engine {

struct ContentEdit {
  std::vector<int> left;                  // ascending: pages for the object rewrite
  size_t edited = 0;                      // pages made gray here
  std::set<QPDFObjGen> gray_appearances;  // appearance streams gray throughout
  // Streams whose data was replaced (their dictionary may read as before).
  std::set<QPDFObjGen> replaced;
};

// Edits `pdf` in place; sets `look` for the edited pages whose structure
// holds what only drawing shows (Type 3 glyphs, transfer functions,
// annotations PDFium draws, a blending space other than gray or RGB).
// The annotations are read through `pdf` unless `annotations` gives what
// is needed of them.
ContentEdit gray_by_content(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages,
                            std::vector<bool>& look, const AnnotationFacts* annotations = nullptr);

}  // namespace engine
