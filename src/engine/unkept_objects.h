// Objects of a file read through qpdf's library without qpdf keeping them.
//
// Asked for one object of an object stream, qpdf parses every object the
// stream lists and keeps them all (some 4 KB each) until the document is
// destroyed: a walk over a long document of links would hold most of the
// file. Here qpdf decodes the stream and its parser reads only the object
// asked for, into a direct object that is freed with its last handle; the
// references inside it are qpdf's (a few hundred bytes each while the
// document lives). An object of its own is read by qpdf as usual, and kept.
#pragma once

#include <qpdf/Types.h>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "pdfium/qpdf_file.h"

namespace engine {

class UnkeptObjectReader {
 public:
  // `layout` is the cross-reference data of `pdf`; both outlive the reader.
  UnkeptObjectReader(QPDF& pdf, const pdfium::QpdfReadCost& layout);

  // What `object` names: a direct object as it is, an object of an object
  // stream parsed alone, any other reference left for qpdf to resolve.
  // Throws (std::exception) where the stream is not the object stream the
  // cross-reference data says, or does not list the object.
  QPDFObjectHandle read(QPDFObjectHandle object);

  // Objects parsed alone so far.
  uint64_t parsed_alone() const { return parsed_alone_; }

 private:
  struct Stream {
    int number = 0;
    std::shared_ptr<Buffer> data;
    std::shared_ptr<InputSource> input;
    std::unordered_map<int, qpdf_offset_t> offsets;  // object number -> where it starts
  };
  const Stream& stream(int number);

  QPDF& pdf_;
  const pdfium::QpdfReadCost& layout_;
  // The streams read last, the latest first: a page and its links are
  // mostly written near each other.
  std::deque<Stream> recent_;
  uint64_t parsed_alone_ = 0;
};

}  // namespace engine
