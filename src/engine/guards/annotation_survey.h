// Whether flattening a document's annotations would change what its pages
// show, read through qpdf's library before anything is rewritten.
//
// Pages go onto sheets as content only, so their annotations are flattened
// first: a full rewrite of the file by qpdf. Many long documents carry only
// links (a manual's table of contents and cross-references), which have no
// appearance of their own: flattening draws nothing for them, and the
// rewrite is wasted. Anything else, or a link that has an appearance, needs
// the flattening; so does a file whose pages cannot all be read here, or
// one that spends the budget.
#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

#include "pdfium/qpdf_file.h"

namespace engine {

// More page-tree nodes and annotations visited than this, or more objects
// parsed: the walk gives up and answers true (the flattening, in a qpdf
// process of its own, takes over). Each object is parsed alone where the
// cross-reference data puts it, once, and not kept
// (engine/qpdf/unkept_objects.h), so a long document of links never has qpdf
// hold all of it.
inline constexpr size_t kAnnotationSurveyBudget = 2'000'000;

// The file is read as qpdf reads it (cross-reference data, updates, object
// streams opened when asked for, an empty user password), from the file
// itself, a piece at a time, in one pass.
bool has_annotations_to_flatten(const std::filesystem::path& pdf,
                                size_t budget = kAnnotationSurveyBudget);
// The same over a file's bytes, which are not copied.
bool has_annotations_to_flatten_in(std::string_view file, size_t budget = kAnnotationSurveyBudget);

// The same walk on a thread of its own, for work that does not depend on
// its answer to go on meanwhile (pages put onto sheets on the guess that
// nothing needs flattening). The answer is given as soon as the walk ends;
// qpdf's objects are freed after it on the same thread, which the
// destructor waits for.
class AnnotationSurveyRun {
 public:
  explicit AnnotationSurveyRun(std::filesystem::path pdf, size_t budget = kAnnotationSurveyBudget);
  ~AnnotationSurveyRun();
  AnnotationSurveyRun(const AnnotationSurveyRun&) = delete;
  AnnotationSurveyRun& operator=(const AnnotationSurveyRun&) = delete;

  // Without waiting: the walk has ended and found something to flatten.
  bool found_already() const;
  // Waits for the walk's answer.
  bool answer() const;

 private:
  std::shared_future<bool> answer_;
  std::thread thread_;
};

}  // namespace engine
