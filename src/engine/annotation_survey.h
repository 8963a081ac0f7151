// Whether flattening a document's annotations would change what its pages
// show, read from the file's bytes (pdfium/pdf_objects.h) before anything
// is rewritten.
//
// Pages go onto sheets as content only, so their annotations are flattened
// first: a full rewrite of the file by qpdf. Many long documents carry only
// links (a manual's table of contents and cross-references), which have no
// appearance of their own: flattening draws nothing for them, and the
// rewrite is wasted. Anything else, or a link that has an appearance, needs
// the flattening; so does a file whose pages cannot all be read here.
#pragma once

#include <cstddef>
#include <string_view>

namespace engine {

// More page-tree nodes and annotations than this: the walk gives up and
// answers true.
inline constexpr size_t kAnnotationSurveyBudget = 2'000'000;

bool has_annotations_to_flatten(std::string_view file, size_t budget = kAnnotationSurveyBudget);

}  // namespace engine
