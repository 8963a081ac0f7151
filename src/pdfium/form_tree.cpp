#include "pdfium/form_tree.h"

#include <unordered_set>
#include <vector>

#include "pdfium/pdf_objects.h"

namespace pdfium {

FormTreeCheck check_form_field_tree(std::string_view file, size_t node_budget) {
  using Kind = PdfValue::Kind;
  using Verdict = FormTreeCheck::Verdict;
  FormTreeCheck check;
  PdfObjectReader reader(file);
  bool unreadable = false;
  const auto unreadable_or_sound = [&] {
    check.verdict = unreadable ? Verdict::kUnreadable : Verdict::kSound;
    return check;
  };
  if (!reader.root()) {
    check.verdict = Verdict::kUnreadable;
    return check;
  }
  PdfValue root_ref;
  root_ref.kind = Kind::kReference;
  root_ref.object_number = *reader.root();
  const PdfValue catalog = reader.resolve(root_ref, unreadable);
  const PdfValue* form_entry = catalog.find("AcroForm");
  if (!form_entry) return unreadable_or_sound();
  const PdfValue form = reader.resolve(*form_entry, unreadable);
  const PdfValue* fields_entry = form.find("Fields");
  if (!fields_entry) return unreadable_or_sound();

  // Depth first with a stack of its own: a deep tree must not deepen ours.
  std::vector<PdfValue> pending;
  std::unordered_set<uint32_t> seen;
  const auto push_items = [&](const PdfValue& list_entry) {
    const PdfValue list = reader.resolve(list_entry, unreadable);
    if (!list.is(Kind::kArray)) return;
    for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) pending.push_back(*it);
  };
  push_items(*fields_entry);
  while (!pending.empty()) {
    PdfValue node = std::move(pending.back());
    pending.pop_back();
    if (++check.nodes > node_budget) {
      check.verdict = Verdict::kTooManyNodes;
      return check;
    }
    if (node.is(Kind::kReference)) {
      if (!seen.insert(node.object_number).second) {
        check.verdict = Verdict::kRepeatedReference;
        check.object = node.object_number;
        return check;
      }
      node = reader.resolve(node, unreadable);
    }
    if (const PdfValue* kids = node.find("Kids")) push_items(*kids);
  }
  return unreadable_or_sound();
}

std::string form_tree_refusal(const FormTreeCheck& check) {
  switch (check.verdict) {
    case FormTreeCheck::Verdict::kRepeatedReference:
      return "表單欄位樹重複列出物件 " + std::to_string(check.object) + "，這份文件不畫表單欄位";
    case FormTreeCheck::Verdict::kTooManyNodes:
      return "表單欄位超過 " + std::to_string(check.nodes - 1) + " 個，這份文件不畫表單欄位";
    case FormTreeCheck::Verdict::kSound:
    case FormTreeCheck::Verdict::kUnreadable: break;
  }
  return {};
}

}  // namespace pdfium
