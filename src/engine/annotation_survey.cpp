#include "engine/annotation_survey.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// A link draws nothing unless it brings an appearance of its own.
bool draws_when_flattened(QPDFObjectHandle annotation) {
  QPDFObjectHandle subtype = annotation.getKey("/Subtype");
  const bool link = subtype.isName() && subtype.getName() == "/Link";
  return !link || annotation.hasKey("/AP");
}

// The walk over the page tree as qpdf reads it. qpdf's own page list is not
// used: it copies a page listed twice into a new object per repeat and has
// no bound of ours; here a node met twice (a looping or repeating tree) is
// left to the full flattening, as anything unexpected is.
bool survey(QPDF& pdf, pdfium::QpdfReadCost& cost, size_t budget) {
  QPDFObjectHandle root = pdf.getRoot();
  if (!root.isDictionary()) return true;
  std::vector<QPDFObjectHandle> pending{root.getKey("/Pages")};
  std::set<QPDFObjGen> seen;
  size_t visited = 0;
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back();
    pending.pop_back();
    if (++visited > budget || cost.charge(node) > budget) return true;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return true;
    if (!node.isDictionary()) return true;
    if (node.hasKey("/Kids")) {
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (cost.charge(kids) > budget || !kids.isArray()) return true;
      const int count = kids.getArrayNItems();
      if (static_cast<size_t>(count) > budget - visited) return true;
      for (int i = count - 1; i >= 0; --i) pending.push_back(kids.getArrayItem(i));
      continue;
    }
    QPDFObjectHandle annots = node.getKey("/Annots");
    if (cost.charge(annots) > budget) return true;
    if (annots.isNull()) continue;
    if (!annots.isArray()) return true;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
      if (++visited > budget) return true;
      QPDFObjectHandle annotation = annots.getArrayItem(i);
      if (cost.charge(annotation) > budget) return true;
      if (annotation.isNull()) continue;
      if (!annotation.isDictionary() || draws_when_flattened(annotation)) return true;
    }
  }
  return false;
}

// `answer` hears the walk's answer before qpdf's objects are freed.
template <typename Answer>
bool survey_or_flatten(std::unique_ptr<QPDF> pdf, size_t budget, Answer answer) {
  bool flatten = true;
  std::optional<pdfium::QpdfReadCost> cost;
  if (pdf) {
    try {
      cost.emplace(*pdf);
      flatten = survey(*pdf, *cost, budget);
    } catch (const std::exception&) {
    }
  }
  answer(flatten);
  if (pdf) pdfium::close_qpdf(std::move(pdf), cost ? cost->total() : 0);
  return flatten;
}

bool survey_or_flatten(std::unique_ptr<QPDF> pdf, size_t budget) {
  return survey_or_flatten(std::move(pdf), budget, [](bool) {});
}

}  // namespace

bool has_annotations_to_flatten(const std::filesystem::path& pdf, size_t budget) {
  return survey_or_flatten(pdfium::open_qpdf_file(pdf), budget);
}

bool has_annotations_to_flatten_in(std::string_view file, size_t budget) {
  return survey_or_flatten(pdfium::open_qpdf_bytes(file), budget);
}

AnnotationSurveyRun::AnnotationSurveyRun(std::filesystem::path pdf, size_t budget) {
  auto promise = std::make_shared<std::promise<bool>>();
  answer_ = promise->get_future().share();
  auto walk = [pdf = std::move(pdf), budget, promise] {
    survey_or_flatten(pdfium::open_qpdf_file(pdf), budget,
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
