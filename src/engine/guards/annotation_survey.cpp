#include "engine/guards/annotation_survey.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/qpdf/file_input.h"
#include "engine/qpdf/unkept_objects.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// A link draws nothing unless it brings an appearance of its own. What
// the annotation's entries name is read here (its references are kept
// apart from qpdf's reading).
bool draws_when_flattened(QPDFObjectHandle annotation, UnkeptObjectReader& reader) {
  QPDFObjectHandle subtype = reader.read(annotation.getKey("/Subtype"));
  const bool link = subtype.isName() && subtype.getName() == "/Link";
  return !link || !reader.read(annotation.getKey("/AP")).isNull();
}

// qpdf's reading of the file and the reader of its objects: qpdf reads
// the cross-reference data once, and every object the walk visits is
// parsed alone where the data puts it, not kept.
struct Reading {
  std::unique_ptr<QPDF> pdf;
  std::unique_ptr<UnkeptObjectReader> reader;
};

using Opener = std::function<Reading()>;

// Objects parsed between two drops of the references they hold.
constexpr uint64_t kReadsPerReferenceDrop = 2'000;

// A node of the page tree yet to visit: an object's number, or a node
// written in its parent (which holds references the walk cannot drop).
struct Pending {
  QPDFObjGen id;
  QPDFObjectHandle direct;
};

// The walk over the page tree as qpdf reads it. qpdf's own page list is not
// used: it copies a page listed twice into a new object per repeat and has
// no bound of ours; here a node met twice (a looping or repeating tree) is
// left to the full flattening, as anything unexpected is. `budget` bounds
// the nodes and annotations visited, and the objects parsed (a whole
// object stream counts for each object it lists: qpdf decodes it). An
// annotation several pages list is read once; the references read are
// dropped now and then, so what the walk holds stays small.
bool survey(QPDF& pdf, UnkeptObjectReader& reader, size_t budget) {
  enum Mark : uint8_t { kUnseen, kNode, kAnnotation };
  std::vector<uint8_t> marks(reader.listed(), kUnseen);
  // How the object was met before (one not listed never was); it is met
  // as `mark` from now on.
  auto met_before = [&](QPDFObjGen id, Mark mark) {
    const auto place = reader.place_of(id);
    if (!place) return kUnseen;
    const auto before = static_cast<Mark>(marks[*place]);
    if (before == kUnseen) marks[*place] = mark;
    return before;
  };
  auto read = [&](QPDFObjectHandle h, QPDFObjectHandle& out) {
    if (reader.work() + reader.cost_of(h) > budget) return false;
    out = reader.read(h);
    return true;
  };
  auto pending_of = [](QPDFObjectHandle h) {
    return h.isIndirect() ? Pending{h.getObjGen(), {}} : Pending{{}, h};
  };
  reader.keep_references_apart();
  QPDFObjectHandle root;
  if (!read(pdf.getTrailer().getKey("/Root"), root) || !root.isDictionary()) return true;
  std::vector<Pending> pending{pending_of(root.getKey("/Pages"))};
  root = {};
  size_t visited = 0;
  size_t direct_pending = pending.back().direct.isInitialized() ? 1 : 0;
  uint64_t dropped_at = 0;
  while (!pending.empty()) {
    if (direct_pending == 0 && reader.work() - dropped_at > kReadsPerReferenceDrop) {
      reader.forget_references();
      dropped_at = reader.work();
    }
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (++visited > budget) return true;
    QPDFObjectHandle node = next.direct;
    if (node.isInitialized()) {
      --direct_pending;
    } else {
      if (met_before(next.id, kNode) != kUnseen || reader.work() + reader.cost_of(next.id) > budget)
        return true;
      node = reader.read(next.id);
    }
    if (!node.isDictionary()) return true;
    QPDFObjectHandle kids;
    if (!read(node.getKey("/Kids"), kids)) return true;
    if (!kids.isNull()) {
      if (!kids.isArray()) return true;
      const int count = kids.getArrayNItems();
      if (static_cast<size_t>(count) > budget - visited) return true;
      for (int i = count - 1; i >= 0; --i) {
        pending.push_back(pending_of(kids.getArrayItem(i)));
        if (pending.back().direct.isInitialized()) ++direct_pending;
      }
      continue;
    }
    QPDFObjectHandle annots;
    if (!read(node.getKey("/Annots"), annots)) return true;
    if (annots.isNull()) continue;
    if (!annots.isArray()) return true;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
      if (++visited > budget) return true;
      QPDFObjectHandle annotation = annots.getArrayItem(i);
      if (annotation.isIndirect()) {
        const Mark before = met_before(annotation.getObjGen(), kAnnotation);
        // Read before as an annotation: it draws nothing, or the walk had
        // ended. A node of the tree is no annotation.
        if (before == kAnnotation) continue;
        if (before == kNode) return true;
      }
      if (!read(annotation, annotation)) return true;
      if (annotation.isNull()) continue;
      if (!annotation.isDictionary() || draws_when_flattened(annotation, reader)) return true;
    }
  }
  return false;
}

// `answer` hears the walk's answer before qpdf's objects are freed.
template <typename Answer>
bool survey_or_flatten(const Opener& opener, size_t budget, Answer answer) {
  bool flatten = true;
  uint64_t parsed = 0;
  Reading reading;
  try {
    reading = opener();
    if (reading.pdf) {
      flatten = survey(*reading.pdf, *reading.reader, budget);
      parsed = reading.reader->work();
    }
  } catch (const std::exception&) {
    flatten = true;
  }
  answer(flatten);
  reading.reader.reset();
  pdf_structure::close_qpdf(std::move(reading.pdf), parsed);
  return flatten;
}

bool survey_or_flatten(const Opener& opener, size_t budget) {
  return survey_or_flatten(opener, budget, [](bool) {});
}

Reading reading_of(std::unique_ptr<QPDF> pdf, std::shared_ptr<InputSource> bytes) {
  Reading r;
  if (!pdf) return r;
  r.pdf = std::move(pdf);
  r.reader = std::make_unique<UnkeptObjectReader>(*r.pdf, std::move(bytes));
  return r;
}

// qpdf reads the file itself, a piece at a time, and so does the reader:
// the walk reads a small part of it, and no copy of it is held beside
// PDFium's.
Opener file_opener(const std::filesystem::path& pdf) {
  return [pdf] {
    auto bytes = std::make_shared<FileWindowInput>(pdf);
    return reading_of(pdf_structure::open_qpdf_file(pdf), std::move(bytes));
  };
}

}  // namespace

bool has_annotations_to_flatten(const std::filesystem::path& pdf, size_t budget) {
  return survey_or_flatten(file_opener(pdf), budget);
}

bool has_annotations_to_flatten_in(std::string_view file, size_t budget) {
  return survey_or_flatten(
      [&] { return reading_of(pdf_structure::open_qpdf_bytes(file), bytes_input(file)); }, budget);
}

AnnotationSurveyRun::AnnotationSurveyRun(std::filesystem::path pdf, size_t budget) {
  auto promise = std::make_shared<std::promise<bool>>();
  answer_ = promise->get_future().share();
  auto walk = [pdf = std::move(pdf), budget, promise] {
    survey_or_flatten(file_opener(pdf), budget, [&](bool flatten) { promise->set_value(flatten); });
  };
  try {
    thread_ = std::thread(walk);
  } catch (const std::system_error&) {
    walk();  // no thread to be had: the walk runs here
  }
}

AnnotationSurveyRun::~AnnotationSurveyRun() {
  if (thread_.joinable()) thread_.join();
}

bool AnnotationSurveyRun::found_already() const {
  return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready && answer_.get();
}

bool AnnotationSurveyRun::answer() const { return answer_.get(); }

}  // namespace engine
