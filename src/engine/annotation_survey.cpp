#include "engine/annotation_survey.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/unkept_objects.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// A link draws nothing unless it brings an appearance of its own.
bool draws_when_flattened(QPDFObjectHandle annotation) {
  QPDFObjectHandle subtype = annotation.getKey("/Subtype");
  const bool link = subtype.isName() && subtype.getName() == "/Link";
  return !link || annotation.hasKey("/AP");
}

// How much one reading of the file may hold before the walk reads it
// afresh, between pages, going on from the nodes it had yet to visit.
// Objects of object streams are parsed one at a time (unkept_objects.h):
// what stays with qpdf is a small record per reference they hold, and the
// streams' dictionaries. Objects of their own qpdf keeps whole, some 4 KB
// each. Each reading reads the cross-reference data again (some 30 ms for
// 60,000 objects, and what it builds is much of what a reading holds), so
// a reading goes through many pages: the objects a long file lists are
// parsed alone in some four readings, or kept whole in sixteen.
constexpr uint64_t kPartsPerReading = 16'000;  // objects parsed alone, and their references
constexpr uint64_t kKeptPerReading = 4'000;    // objects qpdf keeps whole

using Opener = std::function<std::unique_ptr<QPDF>()>;

// One reading of the file and what it cost qpdf.
struct Reading {
  std::unique_ptr<QPDF> pdf;
  std::optional<pdfium::QpdfReadCost> cost;
  std::optional<UnkeptObjectReader> reader;
  uint64_t kept = 0;         // objects of their own qpdf read
  uint64_t references = 0;   // entries of the arrays walked
  uint64_t most_parsed = 0;  // the most any reading parsed

  // The cost's reading of the cross-reference data serves every reading.
  bool open(const Opener& opener) {
    close();
    pdf = opener();
    if (!pdf) return false;
    if (cost)
      cost->start_again();
    else
      cost.emplace(*pdf);
    reader.emplace(*pdf, *cost);
    kept = references = 0;
    return true;
  }
  void close() {
    if (cost) most_parsed = std::max(most_parsed, cost->total());
    reader.reset();
    pdf.reset();
  }
  bool full() const {
    // An object of a stream and the reference to it: two parts. A reading
    // stays well within the parse budget (streams it decoded count whole).
    return kept > std::max(kKeptPerReading, cost->listed() / 16) ||
           reader->parsed_alone() + references > std::max(kPartsPerReading, cost->listed() / 2) ||
           cost->total() > pdfium::kQpdfParseBudget / 2;
  }
  // What reading `object` makes qpdf parse; returns the reading's total.
  uint64_t charge(QPDFObjectHandle& object) {
    const uint64_t before = cost->total();
    const uint64_t total = cost->charge(object);
    if (total > before && cost->stream_of(object.getObjectID()) == 0) ++kept;
    return total;
  }
  QPDFObjectHandle read(QPDFObjectHandle object) { return reader->read(std::move(object)); }
};

// The walk over the page tree as qpdf reads it. qpdf's own page list is not
// used: it copies a page listed twice into a new object per repeat and has
// no bound of ours; here a node met twice (a looping or repeating tree) is
// left to the full flattening, as anything unexpected is. `budget` bounds
// the nodes and annotations visited and what one reading parses (a whole
// object stream counts for each object read from it: qpdf decodes it).
bool survey(Reading& reading, const Opener& opener, size_t budget) {
  const uint64_t parse_budget = std::min<uint64_t>(budget, pdfium::kQpdfParseBudget);
  if (!reading.open(opener)) return true;
  QPDFObjectHandle root = reading.pdf->getTrailer().getKey("/Root");
  if (reading.charge(root) > parse_budget) return true;
  root = reading.read(root);
  if (!root.isDictionary()) return true;
  std::vector<QPDFObjectHandle> pending{root.getKey("/Pages")};
  std::set<QPDFObjGen> seen;
  size_t visited = 0;
  while (!pending.empty()) {
    if (reading.full() && std::all_of(pending.begin(), pending.end(),
                                      [](const QPDFObjectHandle& h) { return h.isIndirect(); })) {
      std::vector<QPDFObjGen> left;
      for (const QPDFObjectHandle& h : pending) left.push_back(h.getObjGen());
      pending.clear();
      if (!reading.open(opener)) return true;
      for (const QPDFObjGen& og : left) pending.push_back(reading.pdf->getObject(og));
    }
    QPDFObjectHandle node = pending.back();
    pending.pop_back();
    if (++visited > budget || reading.charge(node) > parse_budget) return true;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return true;
    node = reading.read(node);
    if (!node.isDictionary()) return true;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (reading.charge(kids) > parse_budget) return true;
    kids = reading.read(kids);
    if (!kids.isNull()) {
      if (!kids.isArray()) return true;
      const int count = kids.getArrayNItems();
      if (static_cast<size_t>(count) > budget - visited) return true;
      reading.references += static_cast<uint64_t>(count);
      for (int i = count - 1; i >= 0; --i) pending.push_back(kids.getArrayItem(i));
      continue;
    }
    QPDFObjectHandle annots = node.getKey("/Annots");
    if (reading.charge(annots) > parse_budget) return true;
    annots = reading.read(annots);
    if (annots.isNull()) continue;
    if (!annots.isArray()) return true;
    const int count = annots.getArrayNItems();
    reading.references += static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
      if (++visited > budget) return true;
      QPDFObjectHandle annotation = annots.getArrayItem(i);
      if (reading.charge(annotation) > parse_budget) return true;
      annotation = reading.read(annotation);
      if (annotation.isNull()) continue;
      if (!annotation.isDictionary() || draws_when_flattened(annotation)) return true;
    }
  }
  return false;
}

// `answer` hears the walk's answer before qpdf's objects are freed.
template <typename Answer>
bool survey_or_flatten(const Opener& opener, size_t budget, Answer answer) {
  bool flatten = true;
  Reading reading;
  try {
    flatten = survey(reading, opener, budget);
  } catch (const std::exception&) {
    flatten = true;
  }
  answer(flatten);
  reading.close();
  pdfium::close_qpdf(nullptr, reading.most_parsed);
  return flatten;
}

bool survey_or_flatten(const Opener& opener, size_t budget) {
  return survey_or_flatten(opener, budget, [](bool) {});
}

// qpdf reads the file itself, a piece at a time: the walk reads a small
// part of it, and no copy of it is held beside PDFium's.
Opener file_opener(const std::filesystem::path& pdf) {
  return [pdf] { return pdfium::open_qpdf_file(pdf); };
}

}  // namespace

bool has_annotations_to_flatten(const std::filesystem::path& pdf, size_t budget) {
  return survey_or_flatten(file_opener(pdf), budget);
}

bool has_annotations_to_flatten_in(std::string_view file, size_t budget) {
  return survey_or_flatten([&] { return pdfium::open_qpdf_bytes(file); }, budget);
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
