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

#include "pdfium/qpdf_file.h"
#include "platform/file_ops.h"

namespace engine {
namespace {

// A link draws nothing unless it brings an appearance of its own.
bool draws_when_flattened(QPDFObjectHandle annotation) {
  QPDFObjectHandle subtype = annotation.getKey("/Subtype");
  const bool link = subtype.isName() && subtype.getName() == "/Link";
  return !link || annotation.hasKey("/AP");
}

// Objects qpdf may parse for the walk before it reads the file afresh: qpdf
// keeps every object it parsed (a few KB each, a whole object stream at a
// time), so a walk over a long document of links would hold them all. A
// fresh reading between pages frees them; the walk goes on from the nodes
// it had yet to visit. Each reading reads the cross-reference data again,
// so a file of many objects is read some kReadings times, not once per
// few thousand objects.
constexpr uint64_t kObjectsPerReading = 4'000;
constexpr uint64_t kReadings = 16;

using Opener = std::function<std::unique_ptr<QPDF>()>;

// One reading of the file and what it cost qpdf.
struct Reading {
  std::unique_ptr<QPDF> pdf;
  std::optional<pdfium::QpdfReadCost> cost;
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
    return true;
  }
  void close() {
    if (cost) most_parsed = std::max(most_parsed, cost->total());
    pdf.reset();
  }
  uint64_t charge(QPDFObjectHandle& object) { return cost->charge(object); }
};

// The walk over the page tree as qpdf reads it. qpdf's own page list is not
// used: it copies a page listed twice into a new object per repeat and has
// no bound of ours; here a node met twice (a looping or repeating tree) is
// left to the full flattening, as anything unexpected is. `budget` bounds
// the nodes and annotations visited and what one reading parses.
bool survey(Reading& reading, const Opener& opener, size_t budget) {
  const uint64_t parse_budget = std::min<uint64_t>(budget, pdfium::kQpdfParseBudget);
  if (!reading.open(opener)) return true;
  QPDFObjectHandle root = reading.pdf->getRoot();
  if (!root.isDictionary()) return true;
  std::vector<QPDFObjectHandle> pending{root.getKey("/Pages")};
  std::set<QPDFObjGen> seen;
  size_t visited = 0;
  while (!pending.empty()) {
    if (reading.cost->total() > std::max(kObjectsPerReading, reading.cost->listed() / kReadings) &&
        std::all_of(pending.begin(), pending.end(),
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
    if (!node.isDictionary()) return true;
    if (node.hasKey("/Kids")) {
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (reading.charge(kids) > parse_budget || !kids.isArray()) return true;
      const int count = kids.getArrayNItems();
      if (static_cast<size_t>(count) > budget - visited) return true;
      for (int i = count - 1; i >= 0; --i) pending.push_back(kids.getArrayItem(i));
      continue;
    }
    QPDFObjectHandle annots = node.getKey("/Annots");
    if (reading.charge(annots) > parse_budget) return true;
    if (annots.isNull()) continue;
    if (!annots.isArray()) return true;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
      if (++visited > budget) return true;
      QPDFObjectHandle annotation = annots.getArrayItem(i);
      if (reading.charge(annotation) > parse_budget) return true;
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

// Reads the file once for the walk's several readings of it; qpdf reads it
// from the file itself when it cannot be read whole.
Opener file_opener(const std::filesystem::path& pdf, std::shared_ptr<std::string> bytes) {
  if (auto read = platform::read_file(pdf)) *bytes = std::move(read.value());
  if (bytes->empty()) return [pdf] { return pdfium::open_qpdf_file(pdf); };
  return [bytes] { return pdfium::open_qpdf_bytes(*bytes); };
}

}  // namespace

bool has_annotations_to_flatten(const std::filesystem::path& pdf, size_t budget) {
  return survey_or_flatten(file_opener(pdf, std::make_shared<std::string>()), budget);
}

bool has_annotations_to_flatten_in(std::string_view file, size_t budget) {
  return survey_or_flatten([&] { return pdfium::open_qpdf_bytes(file); }, budget);
}

AnnotationSurveyRun::AnnotationSurveyRun(std::filesystem::path pdf, size_t budget) {
  auto promise = std::make_shared<std::promise<bool>>();
  answer_ = promise->get_future().share();
  auto walk = [pdf = std::move(pdf), budget, promise] {
    survey_or_flatten(file_opener(pdf, std::make_shared<std::string>()), budget,
                      [&](bool flatten) { promise->set_value(flatten); });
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
