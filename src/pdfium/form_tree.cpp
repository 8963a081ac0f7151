#include "pdfium/form_tree.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "pdfium/qpdf_file.h"

namespace pdfium {
namespace {

// PDFium's field loading, counted: a node is a dictionary (or a stream's
// dictionary); a node whose /Kids begins with a field (a dictionary with /T
// or /Kids) goes on to each kid that is a dictionary other than itself, one
// level down; anything else ends there. Results of indirect nodes are kept
// per depth, so a node reached along many paths is walked once per depth.
// What qpdf parses on the way is bounded too (QpdfReadCost): past that, the
// count is taken as past the budget.
class VisitCounter {
 public:
  VisitCounter(QPDF& pdf, uint64_t budget, uint64_t parse_budget)
      : budget_(budget), step_budget_(budget * 4 + 1024), parse_budget_(parse_budget), cost_(pdf) {}

  // Visits from `node` at `depth`, saturated one past the budget.
  uint64_t visits(QPDFObjectHandle node, int depth) {
    if (depth > kPdfiumFieldDepth) return 0;
    if (too_costly(node)) return budget_ + 1;
    if (node.isStream()) {
      // PDFium takes a stream's dictionary, which has no number of its own.
      return counted(node.getObjGen(), depth, [&] { return walk(node.getDict(), 0, depth); });
    }
    if (!node.isDictionary()) return 0;
    return counted(node.getObjGen(), depth, [&] { return walk(node, node.getObjectID(), depth); });
  }

  // Whether reading `object` would pass what qpdf may parse (or the walk
  // already has): the walk ends as past its budget.
  bool too_costly(QPDFObjectHandle& object) {
    if (cost_.charge(object) > parse_budget_) steps_ = step_budget_ + 1;
    return out_of_steps();
  }

  bool out_of_steps() const { return steps_ > step_budget_; }
  uint64_t parsed() const { return cost_.total(); }

 private:
  uint64_t capped(uint64_t n) const { return n > budget_ ? budget_ + 1 : n; }

  template <typename Walk>
  uint64_t counted(QPDFObjGen id, int depth, Walk walk) {
    if (id.getObj() == 0) return walk();  // a direct node is reached one way only
    const auto key = std::make_tuple(id.getObj(), id.getGen(), depth);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    const uint64_t n = walk();
    memo_.emplace(key, n);
    return n;
  }

  uint64_t walk(QPDFObjectHandle dict, int number, int depth) {
    ++steps_;
    uint64_t total = 1;
    QPDFObjectHandle kids = dict.getKey("/Kids");
    if (too_costly(kids)) return budget_ + 1;
    if (!kids.isArray()) return total;
    const int count = kids.getArrayNItems();
    QPDFObjectHandle first = count > 0 ? kids.getArrayItem(0) : QPDFObjectHandle();
    if (count > 0 && too_costly(first)) return budget_ + 1;
    if (count > 0) first = as_dictionary(first);
    // PDFium stops here, not even loading the node as a field.
    if (!first.isInitialized() || !first.isDictionary()) return total;
    if (!first.hasKey("/T") && !first.hasKey("/Kids")) return total;
    for (int i = 0; i < count && total <= budget_; ++i) {
      if (++steps_ > step_budget_) return budget_ + 1;
      QPDFObjectHandle kid = kids.getArrayItem(i);
      const int kid_number = kid.isStream() ? 0 : kid.getObjectID();
      if (kid_number == number) continue;
      total = capped(total + visits(kid, depth + 1));
    }
    return total;
  }

  static QPDFObjectHandle as_dictionary(QPDFObjectHandle item) {
    if (item.isStream()) return item.getDict();
    return item;
  }

  const uint64_t budget_;
  const uint64_t step_budget_;
  const uint64_t parse_budget_;
  uint64_t steps_ = 0;
  QpdfReadCost cost_;
  std::map<std::tuple<int, int, int>, uint64_t> memo_;
};

}  // namespace

FormTreeCheck check_form_field_tree(QPDF& pdf, uint64_t visit_budget, uint64_t parse_budget) {
  FormTreeCheck check;
  std::optional<VisitCounter> counter;
  try {
    counter.emplace(pdf, visit_budget, parse_budget);
    // Each step checks the type first: qpdf throws for a key asked of a
    // value that is no dictionary.
    QPDFObjectHandle fields;
    QPDFObjectHandle root = pdf.getRoot();
    bool costly = counter->too_costly(root);
    if (!costly && root.isDictionary()) {
      QPDFObjectHandle form = root.getKey("/AcroForm");
      costly = counter->too_costly(form);
      if (!costly && form.isDictionary()) {
        fields = form.getKey("/Fields");
        costly = counter->too_costly(fields);
      }
    }
    if (costly) {
      check.visits = visit_budget + 1;
    } else if (fields.isInitialized() && fields.isArray()) {
      const int count = fields.getArrayNItems();
      for (int i = 0; i < count && check.visits <= visit_budget; ++i) {
        check.visits += counter->visits(fields.getArrayItem(i), 0);
        if (counter->out_of_steps()) check.visits = visit_budget + 1;
      }
    }
    if (check.visits > visit_budget) {
      check.visits = visit_budget + 1;
      check.verdict = FormTreeCheck::Verdict::kTooManyVisits;
    }
  } catch (const std::exception& e) {
    check.verdict = FormTreeCheck::Verdict::kUnreadable;
    check.why = e.what();
  }
  if (counter) check.parsed = counter->parsed();
  return check;
}

FormTreeCheck check_form_field_tree(std::string_view file, uint64_t visit_budget,
                                    uint64_t parse_budget) {
  std::string why;
  std::unique_ptr<QPDF> pdf = open_qpdf_bytes(file, &why);
  if (!pdf) {
    FormTreeCheck check;
    check.verdict = FormTreeCheck::Verdict::kUnreadable;
    check.why = why;
    return check;
  }
  FormTreeCheck check = check_form_field_tree(*pdf, visit_budget, parse_budget);
  close_qpdf(std::move(pdf), check.parsed);
  return check;
}

std::string form_tree_refusal(const FormTreeCheck& check, std::string_view document,
                              uint64_t visit_budget) {
  const std::string name = document.empty() ? "（記憶體中的文件）" : std::string(document);
  switch (check.verdict) {
    case FormTreeCheck::Verdict::kTooManyVisits:
      return "表單欄位樹載入時要走訪超過 " + std::to_string(visit_budget) + " 次，" + name +
             " 不畫表單欄位";
    case FormTreeCheck::Verdict::kUnreadable:
      return "表單欄位樹無法讀取（" + check.why + "），" + name + " 不畫表單欄位";
    case FormTreeCheck::Verdict::kSound: break;
  }
  return {};
}

}  // namespace pdfium
