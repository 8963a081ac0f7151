#include "engine/annotation_survey.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "pdfium/pdf_objects.h"

namespace engine {

using pdfium::PdfValue;
using Kind = PdfValue::Kind;

namespace {

// A link draws nothing unless it brings an appearance of its own.
bool draws_when_flattened(const PdfValue& annotation) {
  const PdfValue* subtype = annotation.find("Subtype");
  const bool link = subtype && subtype->is(Kind::kName) && subtype->name == "Link";
  return !link || annotation.find("AP") != nullptr;
}

}  // namespace

bool has_annotations_to_flatten(std::string_view file, size_t budget) {
  pdfium::PdfObjectReader reader(file);
  if (!reader.root()) return true;
  bool unreadable = false;
  PdfValue root_ref;
  root_ref.kind = Kind::kReference;
  root_ref.object_number = *reader.root();
  const PdfValue catalog = reader.resolve(root_ref, unreadable);
  const PdfValue* pages_entry = catalog.find("Pages");
  if (unreadable || !pages_entry) return true;

  // Depth first over the page tree with a stack of its own; a node met
  // twice (a looping tree) is left to the full flattening.
  std::vector<PdfValue> pending{*pages_entry};
  std::unordered_set<uint32_t> seen;
  size_t visited = 0;
  while (!pending.empty()) {
    PdfValue node = std::move(pending.back());
    pending.pop_back();
    if (++visited > budget) return true;
    if (node.is(Kind::kReference)) {
      if (!seen.insert(node.object_number).second) return true;
      node = reader.resolve(node, unreadable);
      if (unreadable) return true;
    }
    if (!node.is(Kind::kDictionary)) return true;
    if (const PdfValue* kids = node.find("Kids")) {
      const PdfValue list = reader.resolve(*kids, unreadable);
      if (unreadable || !list.is(Kind::kArray)) return true;
      for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) pending.push_back(*it);
      continue;
    }
    const PdfValue* annots_entry = node.find("Annots");
    if (!annots_entry) continue;
    const PdfValue annots = reader.resolve(*annots_entry, unreadable);
    if (unreadable) return true;
    if (annots.is(Kind::kNull)) continue;
    if (!annots.is(Kind::kArray)) return true;
    for (const PdfValue& entry : annots.items) {
      if (++visited > budget) return true;
      const PdfValue annotation = reader.resolve(entry, unreadable);
      if (unreadable) return true;
      if (annotation.is(Kind::kNull)) continue;
      if (!annotation.is(Kind::kDictionary) || draws_when_flattened(annotation)) return true;
    }
  }
  return false;
}

}  // namespace engine
