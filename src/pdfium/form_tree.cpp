#include "pdfium/form_tree.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "pdfium/qpdf_file.h"

namespace pdfium {
namespace {

using Handle = QPDFObjectHandle;

// A field-tree node as PDFium's loading goes through it, copied out of
// qpdf's objects: the walk holds no qpdf handle from one read to the next,
// so the file can be read afresh between them.
struct Node {
  // Its /Kids begins with a field (a dictionary with /T or /Kids): PDFium
  // goes on to the kids; otherwise it stops here.
  bool goes_on = false;
  // More kids than the walk has steps left for: past its budget.
  bool too_many = false;
  // Its object number, which PDFium compares with its kids' (0 for a
  // direct node or a stream's dictionary; -1 for /Fields itself).
  int number = 0;
  struct Kid {
    QPDFObjGen id;                       // an object of its own; number 0: direct
    std::shared_ptr<const Node> direct;  // a direct dictionary, read with its parent
  };
  std::vector<Kid> kids;
};

// qpdf would hold more than its budget: read the file afresh, then again.
struct ReadAfresh {};
// One read passes the budget by itself, or the walk parses too much in all.
struct TooCostly {};

// PDFium's field loading, counted: a node is a dictionary (or a stream's
// dictionary); a node whose /Kids begins with a field goes on to each kid
// that is a dictionary other than itself, one level down; anything else
// ends there. Results of indirect nodes are kept per depth, so a node
// reached along many paths is walked once per depth.
class VisitCounter {
 public:
  // `owned`: `pdf` when the counter closes it; `reopen`: the same file
  // opened afresh, null when there is none.
  VisitCounter(QPDF& pdf, std::unique_ptr<QPDF> owned,
               std::function<std::unique_ptr<QPDF>()> reopen, uint64_t budget,
               uint64_t parse_budget)
      : pdf_(&pdf),
        owned_(std::move(owned)),
        reopen_(std::move(reopen)),
        budget_(budget),
        step_budget_(budget * 4 + 1024),
        parse_budget_(parse_budget),
        // A sound tree reads each object stream a few times at most.
        parse_total_budget_(parse_budget + 4 * pdf.getXRefTable().size()),
        cost_(pdf) {}

  ~VisitCounter() {
    if (owned_) pdf_structure::close_qpdf(std::move(owned_), held_);
  }

  // The /Fields list, read with a fresh start when qpdf would hold too much.
  Node fields() {
    return afresh([&] {
      Node top;
      top.number = -1;
      Handle root = pdf_->getRoot();
      charge(root);
      if (!root.isDictionary()) return top;
      Handle form = root.getKey("/AcroForm");
      charge(form);
      if (!form.isDictionary()) return top;
      Handle fields = form.getKey("/Fields");
      charge(fields);
      if (fields.isArray()) read_kids(top, fields, 0);
      return top;
    });
  }

  // Visits from `kid` of a node numbered `parent` at `depth`, saturated one
  // past the budget.
  uint64_t visits(const Node::Kid& kid, int parent, int depth) {
    if (depth > kPdfiumFieldDepth) return 0;
    if (kid.id.getObj() == 0) {
      // A direct kid has number 0 to PDFium: skipped under a node of that number.
      if (!kid.direct || parent == 0) return 0;
      return walk(*kid.direct, depth);
    }
    if (kid.id.getObj() == parent) return 0;
    // A stream has number 0 too.
    if (parent == 0 && streams_.count(kid.id)) return 0;
    const auto key = std::make_tuple(kid.id.getObj(), kid.id.getGen(), depth);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool stream = false;
    std::optional<Node> node = afresh([&]() -> std::optional<Node> {
      Handle h = pdf_->getObject(kid.id);
      charge(h);
      stream = h.isStream();
      // PDFium takes a stream's dictionary, which has no number of its own.
      if (stream) return read_node(h.getDict(), 0, depth);
      if (!h.isDictionary()) return std::nullopt;
      return read_node(h, kid.id.getObj(), depth);
    });
    if (stream) streams_.insert(kid.id);
    if (parent == 0 && stream) return 0;
    const uint64_t n = node ? walk(*node, depth) : 0;
    memo_.emplace(key, n);
    return n;
  }

  bool out_of_steps() const { return steps_ > step_budget_; }
  uint64_t parsed() const { return cost_.total(); }

 private:
  uint64_t capped(uint64_t n) const { return n > budget_ ? budget_ + 1 : n; }

  uint64_t walk(const Node& node, int depth) {
    ++steps_;
    uint64_t total = 1;
    if (!node.goes_on) return total;
    if (node.too_many) return budget_ + 1;
    for (size_t i = 0; i < node.kids.size() && total <= budget_; ++i) {
      if (++steps_ > step_budget_) return budget_ + 1;
      total = capped(total + visits(node.kids[i], node.number, depth + 1));
    }
    return total;
  }

  // `dict` (a node numbered `number` at `depth`) copied out as PDFium's
  // walk needs it.
  Node read_node(Handle dict, int number, int depth) {
    Node node;
    node.number = number;
    Handle kids = dict.getKey("/Kids");
    charge(kids);
    if (!kids.isArray() || kids.getArrayNItems() == 0) return node;
    Handle first = kids.getArrayItem(0);
    charge(first);
    if (first.isStream()) first = first.getDict();
    // PDFium stops here, not even loading the node as a field.
    if (!first.isDictionary() || (!first.hasKey("/T") && !first.hasKey("/Kids"))) return node;
    node.goes_on = true;
    read_kids(node, kids, depth + 1);
    return node;
  }

  // The items of `list`, kids at `depth`; no more than the steps left to the
  // walk could take, so the nodes it holds at once stay within its budget.
  void read_kids(Node& node, Handle list, int depth) {
    const int count = list.getArrayNItems();
    const uint64_t room = step_budget_ - std::min(step_budget_, steps_) + 1;
    if (static_cast<uint64_t>(count) > room) {
      node.too_many = true;
      return;
    }
    for (int i = 0; i < count; ++i) {
      Handle kid = list.getArrayItem(i);
      Node::Kid k;
      if (kid.isIndirect()) {
        k.id = kid.getObjGen();
      } else if (kid.isDictionary() && depth <= kPdfiumFieldDepth) {
        k.direct = std::make_shared<const Node>(read_node(kid, 0, depth));
      }
      node.kids.push_back(std::move(k));
    }
  }

  // Counts what reading `object` makes qpdf parse and hold.
  void charge(Handle& object) {
    const uint64_t added = cost_.cost_of(object);
    if (added == 0) return;
    if (added > parse_budget_ || cost_.total() + added > parse_total_budget_) throw TooCostly{};
    if (held_ + added > parse_budget_) throw ReadAfresh{};
    cost_.charge(object);
    held_ += added;
  }

  // `read` (which reads through pdf_ and holds no handle after it), once
  // more on the file opened afresh when qpdf would hold too much.
  template <typename Read>
  auto afresh(Read read) -> decltype(read()) {
    try {
      return read();
    } catch (const ReadAfresh&) {
    }
    if (!reopen_) throw TooCostly{};
    std::unique_ptr<QPDF> fresh = reopen_();
    if (!fresh) throw std::runtime_error("the file cannot be opened again");
    if (owned_) pdf_structure::close_qpdf(std::move(owned_), held_);
    owned_ = std::move(fresh);
    pdf_ = owned_.get();
    held_ = 0;
    cost_.forget_parsed();
    try {
      return read();
    } catch (const ReadAfresh&) {
      throw TooCostly{};
    }
  }

  QPDF* pdf_;
  std::unique_ptr<QPDF> owned_;  // pdf_ when the counter closes it
  const std::function<std::unique_ptr<QPDF>()> reopen_;
  const uint64_t budget_;
  const uint64_t step_budget_;
  const uint64_t parse_budget_;
  const uint64_t parse_total_budget_;
  uint64_t steps_ = 0;
  uint64_t held_ = 0;  // objects the document read now holds parsed
  pdf_structure::QpdfReadCost cost_;
  std::map<std::tuple<int, int, int>, uint64_t> memo_;
  std::set<QPDFObjGen> streams_;  // kids found to be streams
};

FormTreeCheck check_with(QPDF& pdf, std::unique_ptr<QPDF> owned,
                         std::function<std::unique_ptr<QPDF>()> reopen, uint64_t visit_budget,
                         uint64_t parse_budget) {
  FormTreeCheck check;
  std::optional<VisitCounter> counter;
  try {
    counter.emplace(pdf, std::move(owned), std::move(reopen), visit_budget, parse_budget);
    const Node fields = counter->fields();
    if (fields.too_many) check.visits = visit_budget + 1;
    for (size_t i = 0; i < fields.kids.size() && check.visits <= visit_budget; ++i) {
      check.visits += counter->visits(fields.kids[i], fields.number, 0);
      if (counter->out_of_steps()) check.visits = visit_budget + 1;
    }
    if (check.visits > visit_budget) {
      check.visits = visit_budget + 1;
      check.verdict = FormTreeCheck::Verdict::kTooManyVisits;
    }
  } catch (const TooCostly&) {
    check.verdict = FormTreeCheck::Verdict::kTooCostly;
  } catch (const std::exception& e) {
    check.verdict = FormTreeCheck::Verdict::kUnreadable;
    check.why = e.what();
  }
  if (counter) check.parsed = counter->parsed();
  return check;
}

}  // namespace

FormTreeCheck check_form_field_tree(QPDF& pdf, uint64_t visit_budget, uint64_t parse_budget) {
  return check_with(pdf, nullptr, nullptr, visit_budget, parse_budget);
}

FormTreeCheck check_form_field_tree(std::string_view file, uint64_t visit_budget,
                                    uint64_t parse_budget) {
  std::string why;
  std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_bytes(file, &why);
  if (!pdf) {
    FormTreeCheck check;
    check.verdict = FormTreeCheck::Verdict::kUnreadable;
    check.why = why;
    return check;
  }
  QPDF& first = *pdf;
  return check_with(
      first, std::move(pdf), [&] { return pdf_structure::open_qpdf_bytes(file); }, visit_budget,
      parse_budget);
}

std::string form_tree_refusal(const FormTreeCheck& check, std::string_view document,
                              uint64_t visit_budget) {
  const std::string name = document.empty() ? "（記憶體中的文件）" : std::string(document);
  switch (check.verdict) {
    case FormTreeCheck::Verdict::kTooManyVisits:
      return "表單欄位樹載入時要走訪超過 " + std::to_string(visit_budget) + " 次，" + name +
             " 不畫表單欄位";
    case FormTreeCheck::Verdict::kTooCostly:
      return "表單欄位樹要讓 qpdf 一次解析超過 " + std::to_string(pdf_structure::kQpdfParseBudget) +
             " 個物件，" + name + " 不畫表單欄位";
    case FormTreeCheck::Verdict::kUnreadable:
      return "表單欄位樹無法讀取（" + check.why + "），" + name + " 不畫表單欄位";
    case FormTreeCheck::Verdict::kSound: break;
  }
  return {};
}

}  // namespace pdfium
