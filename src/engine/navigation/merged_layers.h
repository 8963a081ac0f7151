// The optional-content layers of a merged file: qpdf keeps the first
// file's catalog, so the later files' layers (and which of them are hidden
// by default) are gathered into one /OCProperties with the merged file's
// own copies of them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/navigation/part_copier.h"

namespace engine {

// Past this many layers in one file, a merge carries only the layers its
// pages draw with, each as the file shows it by default, and hides every
// other layer the pages name.
inline constexpr size_t kMaxMergedLayers = 10'000;

// The layers of several documents gathered into one /OCProperties.
class MergedLayers {
 public:
  using Handle = QPDFObjectHandle;

  // A document's /OCProperties, given with the merged file's objects.
  void add(Handle properties);
  // Layers without a document's configuration: listed flat in the panel,
  // those in `hidden` off.
  void add_listed(const std::vector<Handle>& shown, const std::vector<Handle>& hidden);

  Handle properties() const;

 private:
  // Layers (objects) in the order first added, each once.
  struct Set {
    std::vector<Handle> list;
    std::set<QPDFObjGen> seen;
    void add(Handle v) {
      if (v.isIndirect() && seen.insert(v.getObjGen()).second) list.push_back(v);
    }
    bool holds(Handle v) const { return v.isIndirect() && seen.count(v.getObjGen()) > 0; }
  };

  Handle config_;
  Set ocgs_, on_, off_, locked_;
  std::vector<Handle> order_, rbgroups_, as_;
  bool has_order_ = false;
};

// Gives `gathered` the layers of the document read into `copier` (whose
// pages `whole_pages` are the merged file's `merged_pages`), from its
// /OCProperties `properties`. Past kMaxMergedLayers or another bound, only
// the layers the pages draw with are carried, and the log (after
// `log_prefix`) says what was dropped. Answers whether any layer was
// carried.
bool carry_layers(PartCopier& copier, QPDFObjectHandle properties,
                  const std::vector<uint64_t>& whole_pages,
                  const std::vector<QPDFObjectHandle>& merged_pages, MergedLayers& gathered,
                  const std::string& log_prefix);

}  // namespace engine
