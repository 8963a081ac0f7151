// A whole PDF file around object bodies spelled out by hand: the header,
// each body as object 1, 2, …, a cross-reference table (or stream) with
// correct offsets, the trailer and startxref. For the small documents the
// program builds itself (probe pages, overlay sheets, the self-test's
// inputs). Pure function, no PDF library involved; callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace util {

// What surrounds the objects of a file.
struct PdfFileLayout {
  int root = 1;               // the catalog's object number
  int info = 0;               // the Info dictionary's, or 0: none
  std::string trailer_extra;  // more trailer entries, each with a leading blank
  // A cross-reference stream (hex-encoded) in place of the table and trailer.
  bool xref_stream = false;
  // startxref points a few bytes past the cross-reference data, so readers
  // have to rebuild it from the objects.
  bool broken_startxref = false;
};

// The complete file (PDF 1.7) for these object bodies, numbered from 1.
std::string pdf_file_from_objects(const std::vector<std::string>& bodies,
                                  const PdfFileLayout& layout = {});

}  // namespace util
