// The check a document's form-field tree passes before PDFium loads it.
//
// PDFium loads the whole tree (AcroForm /Fields and every /Kids below) when
// a form-fill environment is made, visiting a node once per path that leads
// to it. A small file that lists each kid twice at every level makes that
// 2^levels visits: the drawing never ends. Here the tree is walked once from
// the file's bytes with every reference taken at most once and a budget of
// nodes; a tree that repeats a reference or overruns the budget is not
// handed over (its pages are drawn without their fields).
//
// Pure code over the bytes (pdf_objects.h); callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdfium {

// More fields than any form a person fills in; PDFium takes about a second
// to load this many.
inline constexpr size_t kFormFieldNodeBudget = 50000;

struct FormTreeCheck {
  enum class Verdict : uint8_t {
    kSound,              // also: no form, or no /Fields
    kRepeatedReference,  // `object` is the first reference met twice
    kTooManyNodes,       // more than the budget
    kUnreadable,         // part of the tree could not be read from the bytes
  };
  Verdict verdict = Verdict::kSound;
  size_t nodes = 0;     // visited
  uint32_t object = 0;  // for kRepeatedReference
};

FormTreeCheck check_form_field_tree(std::string_view file,
                                    size_t node_budget = kFormFieldNodeBudget);

// The log line for a tree that is not handed to PDFium ("" for kSound and
// kUnreadable, which are).
std::string form_tree_refusal(const FormTreeCheck& check);

}  // namespace pdfium
