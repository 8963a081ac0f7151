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
#include <string_view>

#include "pdfium/qpdf_file.h"

namespace engine {

// More page-tree nodes and annotations than this, or more objects parsed by
// qpdf (pdfium/qpdf_file.h): the walk gives up and answers true (the
// flattening, in a qpdf process of its own, takes over).
inline constexpr size_t kAnnotationSurveyBudget = pdfium::kQpdfParseBudget;

// The file is read as qpdf reads it (cross-reference data, updates, object
// streams opened when asked for, an empty user password); nothing of it is
// read whole into memory.
bool has_annotations_to_flatten(const std::filesystem::path& pdf,
                                size_t budget = kAnnotationSurveyBudget);
// The same over a file's bytes, which are not copied.
bool has_annotations_to_flatten_in(std::string_view file,
                                   size_t budget = kAnnotationSurveyBudget);

}  // namespace engine
