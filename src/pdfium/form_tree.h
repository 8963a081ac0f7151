// The check a document's form-field tree passes before PDFium loads it.
//
// PDFium loads the whole tree (AcroForm /Fields and every /Kids below) when
// a form-fill environment is made: a recursive walk that visits a field once
// per path leading to it, down to a depth of its own (kPdfiumFieldDepth).
// A small file that lists each kid twice at every level makes that 2^levels
// visits, and the drawing never ends. Here the same walk is counted, not
// made: the file is read through qpdf's library (its cross-reference data,
// updates, object streams and decryption, as PDFium reads them) and the
// visits of a field at a depth are counted once and remembered, so the
// count costs one step per field and depth. A tree whose count passes the
// budget is not handed over (its pages are drawn without their fields), nor
// one qpdf cannot read: nothing would then bound PDFium's load of it. A
// field listed twice, or a loop PDFium's depth limit ends, costs a few
// visits and keeps the form.
//
// What qpdf parses is bounded apart from the visits, by what it holds at
// once: asked for one object of an object stream, qpdf parses and keeps
// the whole stream, so a sound tree whose fields lie in many large streams
// would have it hold most of the file. The walk keeps what it needs of each
// field in its own records, and when qpdf would hold more than its budget
// the file is read afresh (the objects parsed so far are freed). Only a
// file one read of which passes the budget by itself (one object stream, or
// one field's kids, listing that many objects), or whose walk parses it
// over and over, is refused for its cost.
//
// Callable from any thread; a QPDF object passed in belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdfium/qpdf_file.h"

namespace pdfium {

// PDFium's field loading returns at once below this depth (/Fields entries
// are depth 0).
inline constexpr int kPdfiumFieldDepth = 32;

// Visits PDFium makes in well under a second (a field visited again costs
// it next to nothing; 5,000 fields of their own take it a tenth of a
// second); far more than any form a person fills in (each field of a sound
// tree is one visit).
inline constexpr uint64_t kFormFieldVisitBudget = 200'000;

struct FormTreeCheck {
  enum class Verdict : uint8_t {
    kSound,          // also: no form, or no /Fields
    kTooManyVisits,  // PDFium's walk would pass the budget
    kTooCostly,      // reading the tree would make qpdf hold too much
    kUnreadable,     // qpdf cannot read the file (`why` says so)
  };
  Verdict verdict = Verdict::kSound;
  // PDFium's visits, counted up to the budget and one past it.
  uint64_t visits = 0;
  // Objects qpdf parsed for the count (pdf_structure::QpdfReadCost).
  uint64_t parsed = 0;
  std::string why;  // qpdf's English, for the log
};

// The check over a file's bytes (opened with qpdf, nothing copied; opened
// again when qpdf would hold more than `parse_budget` objects) or an open
// QPDF document (which keeps what it parsed: past `parse_budget` in all, the
// tree is too costly).
FormTreeCheck check_form_field_tree(std::string_view file,
                                    uint64_t visit_budget = kFormFieldVisitBudget,
                                    uint64_t parse_budget = pdf_structure::kQpdfParseBudget);
FormTreeCheck check_form_field_tree(QPDF& pdf, uint64_t visit_budget = kFormFieldVisitBudget,
                                    uint64_t parse_budget = pdf_structure::kQpdfParseBudget);

// The log line for a tree that is not handed to PDFium, naming the document
// ("" for kSound).
std::string form_tree_refusal(const FormTreeCheck& check, std::string_view document,
                              uint64_t visit_budget = kFormFieldVisitBudget);

}  // namespace pdfium
