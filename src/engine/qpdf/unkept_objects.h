// Objects of a file read through qpdf's library without qpdf keeping them.
//
// qpdf keeps every object it resolves (some 4 KB each) until the document
// is destroyed, and asked for one object of an object stream it parses and
// keeps every object the stream lists: a walk over a long document of
// links would hold most of the file. Here qpdf's parser reads each object
// alone, where qpdf's own cross-reference data puts it: at its offset in
// the file, or at its place in its object stream (the stream decoded by
// qpdf, the place from the stream's own index). The object comes back
// direct and is freed with its last handle; the references inside it are
// qpdf's (a few hundred bytes each while the document lives), resolved by
// qpdf if anything asks what they hold, unless the reader keeps them apart
// (keep_references_apart). Only streams and objects whose text qpdf would
// repair are left to qpdf, and kept.
#pragma once

#include <qpdf/Types.h>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace engine {

class UnkeptObjectReader {
 public:
  // `file` reads the bytes qpdf read as `pdf`; `pdf` outlives the reader.
  // Reads qpdf's cross-reference data (a copy of 24 bytes an object).
  UnkeptObjectReader(QPDF& pdf, std::shared_ptr<InputSource> file);

  // What `object` names: a direct object as it is; an object the
  // cross-reference data lists, parsed alone; null for one it does not list
  // (as qpdf reads a missing object). An object of its own whose text is
  // not a plain object of that number (a stream, another number, no end)
  // is left for qpdf to resolve as it does (an indirect handle, kept).
  // Throws (std::exception) where an object stream is not the object
  // stream the cross-reference data says, or does not list the object.
  QPDFObjectHandle read(QPDFObjectHandle object);
  QPDFObjectHandle read(QPDFObjGen id);

  // Where the cross-reference data lists `id` among the objects it lists,
  // from 0 to listed() - 1 (for marks of a walk's own); nullopt where it
  // does not list it.
  std::optional<size_t> place_of(QPDFObjGen id) const;
  size_t listed() const { return places_.size(); }
  // Every object the data lists, in the order reading them costs least:
  // objects of their own by where they start, then each object stream's
  // objects together.
  std::vector<QPDFObjGen> listed_in_file_order() const;

  // What reading `object` would cost, counted as work() counts: nothing
  // for a direct object, a stream's listed objects for an object of an
  // object stream not held, else one.
  uint64_t cost_of(const QPDFObjectHandle& object) const;
  uint64_t cost_of(QPDFObjGen id) const;
  // Objects parsed alone so far, and for each object stream decoded the
  // objects it lists.
  uint64_t work() const { return work_; }
  // Objects parsed alone so far.
  uint64_t parsed_alone() const { return parsed_alone_; }

  // From now on the references inside the objects read belong to a
  // document of no file of the reader's own, not to `pdf`: they say which
  // object they name (getObjGen) and nothing else (qpdf would resolve them
  // as null: read them here instead), and forget_references() drops them.
  // For a walk that reads every object it follows itself.
  void keep_references_apart();
  // Drops the references inside the objects read so far (kept apart):
  // every handle to one then names nothing.
  void forget_references();
  // The object stream the cross-reference data puts `number` in; 0 for an
  // object of its own (or one the data does not list).
  int stream_of(int number) const;

 private:
  struct Place {
    int number = 0;
    int generation = 0;
    int stream = 0;  // the object stream holding it; 0: an object of its own
    qpdf_offset_t offset = 0;
  };
  struct Stream {
    int number = 0;
    std::shared_ptr<Buffer> data;
    std::shared_ptr<InputSource> input;
    std::unordered_map<int, qpdf_offset_t> offsets;  // object number -> where it starts
  };
  const Place* find(QPDFObjGen id) const;
  QPDFObjectHandle read_own(const Place& place);
  const Stream& stream(int number);

  QPDF& pdf_;
  std::unique_ptr<QPDF> apart_;  // the references' document, kept apart
  QPDF* context_ = &pdf_;        // where the parser puts references
  std::shared_ptr<InputSource> file_;
  qpdf_offset_t header_ = 0;   // where "%PDF-" starts: qpdf's offsets count from there
  std::vector<Place> places_;  // in qpdf's order: by number, then generation
  std::unordered_map<int, uint32_t> listed_in_;  // object stream -> objects it lists
  // The streams read last, the latest first: a page and its links are
  // mostly written near each other.
  std::deque<Stream> recent_;
  uint64_t work_ = 0;
  uint64_t parsed_alone_ = 0;
};

}  // namespace engine
