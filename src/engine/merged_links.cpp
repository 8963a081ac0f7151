#include "engine/merged_links.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

bool is_name(Handle target) { return target.isName() || target.isString(); }

// The explicit destinations in the merged file for what names lead to in
// the source, each name looked up once (links share names: every entry of
// a contents page and its page number lead to the same one).
class MergedDestinations {
 public:
  MergedDestinations(WholeDocument& w, QPDF& source, PartCopier& copier)
      : w_(w), names_(source), copier_(copier) {}

  // Uninitialised when `target` leads to no merged page.
  Handle of(Handle target) {
    auto [at, added] = known_.try_emplace(target.unparse());
    if (added) {
      std::optional<std::pair<uint64_t, Handle>> dest = destination_of(w_, names_, target);
      if (dest && copier_.in_part(dest->first))
        at->second = copier_.destination(dest->first, dest->second);
    }
    return at->second.isInitialized() ? at->second.shallowCopy() : Handle();
  }

 private:
  WholeDocument& w_;
  NamedDestinations names_;
  PartCopier& copier_;
  std::unordered_map<std::string, Handle> known_;
};

// Rewrites one annotation; answers whether it changed.
bool make_explicit(MergedDestinations& dests, Handle annot) {
  if (Handle target = annot.getKey("/Dest"); is_name(target)) {
    Handle dest = dests.of(target);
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
  Handle dest = dests.of(action.getKey("/D"));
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
  MergedDestinations dests(w, source, copier);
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
      if (!make_explicit(dests, annot)) continue;
      if (annot.isIndirect())
        changed.push_back(annot);
      else
        holder_changed = true;
    }
    if (holder_changed) changed.push_back(holder);
  }
}

}  // namespace engine
