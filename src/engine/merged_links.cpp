#include "engine/merged_links.h"

#include <optional>
#include <set>
#include <utility>

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

bool is_name(Handle target) { return target.isName() || target.isString(); }

// The explicit destination in the merged file for what `target` names in
// the source; uninitialised when it leads to no merged page.
Handle merged_destination(WholeDocument& w, NamedDestinations& names, PartCopier& copier,
                          Handle target) {
  std::optional<std::pair<uint64_t, Handle>> dest = destination_of(w, names, target);
  if (!dest || !copier.in_part(dest->first)) return Handle();
  return copier.destination(dest->first, dest->second);
}

// Rewrites one annotation; answers whether it changed.
bool make_explicit(WholeDocument& w, NamedDestinations& names, PartCopier& copier, Handle annot) {
  if (Handle target = annot.getKey("/Dest"); is_name(target)) {
    Handle dest = merged_destination(w, names, copier, target);
    if (dest.isInitialized())
      annot.replaceKey("/Dest", dest);
    else
      annot.removeKey("/Dest");
    return true;
  }
  Handle action = annot.getKey("/A");
  if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo") ||
      !is_name(action.getKey("/D")))
    return false;
  Handle dest = merged_destination(w, names, copier, action.getKey("/D"));
  if (dest.isInitialized()) {
    // A direct copy: an action object may serve other links too.
    Handle own = action.shallowCopy();
    own.replaceKey("/D", dest);
    annot.replaceKey("/A", own);
  } else {
    annot.removeKey("/A");
  }
  return true;
}

}  // namespace

void make_named_links_explicit(WholeDocument& w, QPDF& source, PartCopier& copier,
                               const std::vector<Handle>& merged_pages,
                               std::vector<Handle>& changed) {
  NamedDestinations names(source);
  std::set<QPDFObjGen> seen;
  for (Handle page : merged_pages) {
    Handle annots = page.getKey("/Annots");
    if (!annots.isArray() || (annots.isIndirect() && !seen.insert(annots.getObjGen()).second))
      continue;
    // A direct annotation is written with the array or page holding it.
    const Handle holder = annots.isIndirect() ? annots : page;
    bool holder_changed = false;
    for (Handle annot : annots.aitems()) {
      if (!annot.isDictionary() || (annot.isIndirect() && !seen.insert(annot.getObjGen()).second))
        continue;
      if (!make_explicit(w, names, copier, annot)) continue;
      if (annot.isIndirect())
        changed.push_back(annot);
      else
        holder_changed = true;
    }
    if (holder_changed) changed.push_back(holder);
  }
}

}  // namespace engine
