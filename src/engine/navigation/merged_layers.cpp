/*
 * Gathers the optional-content layers of several merged sources into one /OCProperties dictionary.
 * MergedLayers::add folds each source's /OCGs and default configuration /D into its gathered sets
 * and lists, and properties() builds the final dictionary from them. carry_layers tries a full
 * copy of a source's properties through a PartCopier when the source lists at most
 * kMaxMergedLayers layers and its pages match. Otherwise, or when the copy throws PastBound, it
 * rolls the copier back, and carry_drawn_layers keeps only the layers the merged pages reach, then
 * logs what was left out.
 */
#include "engine/navigation/merged_layers.h"

#include <exception>

#include "engine/qpdf/object_walk.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// A missing key or any non-array gives an empty list, so callers can loop over any key without
// checking it first.
std::vector<Handle> items(Handle array) {
  return array.isArray() ? array.getArrayAsVector() : std::vector<Handle>{};
}

// An empty list leaves the key out rather than writing an empty array.
void put(Handle d, const char* key, const std::vector<Handle>& list) {
  if (!list.empty()) d.replaceKey(key, Handle::newArray(list));
}

// Only indirect /OCG dictionaries count, because layers are compared by object number and
// generation.
bool is_layer(Handle v) {
  return v.isIndirect() && v.isDictionary() && v.getKey("/Type").isNameAndEquals("/OCG");
}

// The layers a document hides by default: with the base state off, every
// layer not listed as on; else those listed as off.
std::set<QPDFObjGen> hidden_by_default(Handle properties) {
  Handle d = properties.getKey("/D");
  std::set<QPDFObjGen> hidden;
  if (!d.isDictionary()) return hidden;
  // Example: /BaseState /OFF with /OCGs [A B C] and /ON [B] gives hidden {A, C}; any other base
  // state with /OFF [C] gives {C}. Direct objects are ignored in both cases.
  if (d.getKey("/BaseState").isNameAndEquals("/OFF")) {
    std::set<QPDFObjGen> on;
    for (Handle ocg : items(d.getKey("/ON")))
      if (ocg.isIndirect()) on.insert(ocg.getObjGen());
    for (Handle ocg : items(properties.getKey("/OCGs")))
      if (ocg.isIndirect() && !on.count(ocg.getObjGen())) hidden.insert(ocg.getObjGen());
  } else {
    for (Handle ocg : items(d.getKey("/OFF")))
      if (ocg.isIndirect()) hidden.insert(ocg.getObjGen());
  }
  return hidden;
}

// The layers the merged file's pages name, found walking what they draw
// with (resources, forms, annotations and their appearances), bounded.
constexpr size_t kMaxLayerWalk = 1'000'000;
// seen makes each indirect object be walked only once, and guard bounds both the depth and the
// total number of steps.
struct LayerWalk {
  std::set<QPDFObjGen> seen;
  std::vector<Handle> layers;
  ObjectWalk guard{kMaxNavigationDepth + 1, kMaxLayerWalk};

  bool stopped() const { return guard.stopped() != WalkStop::kNone; }

  void walk(Handle v, int depth) {
    // Each object once: one already seen (on this path among them) is done.
    if (v.isIndirect() && seen.count(v.getObjGen())) return;
    ObjectWalk::Step step(guard, v);
    if (!step) return;
    if (v.isIndirect()) seen.insert(v.getObjGen());
    // A layer is recorded but not descended into.
    if (is_layer(v)) {
      layers.push_back(v);
      return;
    }
    if (v.isStream()) {
      walk(v.getDict(), depth + 1);
    } else if (v.isDictionary()) {
      // A page reached from inside another (depth > 0) ends the walk there, so each page
      // contributes only what it reaches itself. The keys listed below are never followed.
      if (v.getKey("/Type").isNameAndEquals("/Page") && depth > 0) return;
      for (const std::string& key : v.getKeys())
        if (key != "/Parent" && key != "/P" && key != "/Dest" && key != "/A" && key != "/IRT" &&
            key != "/Popup" && key != "/Contents")
          walk(v.getKey(key), depth + 1);
    } else if (v.isArray()) {
      for (Handle item : v.aitems()) walk(item, depth + 1);
    }
  }
};

// Past the bound: the layers the pages draw with that the match found in
// the source keep their default state there; any other layer the pages
// name is hidden.
void carry_drawn_layers(PartCopier& copier, Handle properties,
                        const std::vector<uint64_t>& whole_pages,
                        const std::vector<Handle>& merged_pages, MergedLayers& gathered,
                        const std::string& log_prefix, size_t count) {
  // The pairs from this match decide which merged layers count as known from the source.
  copier.match_pages(whole_pages, merged_pages);
  const std::set<QPDFObjGen> source_hidden = hidden_by_default(properties);
  std::map<QPDFObjGen, bool> known;  // merged layer: hidden
  for (const auto& [source, merged] : copier.matched_pairs())
    if (is_layer(source) && is_layer(merged))
      known.emplace(merged.getObjGen(), source_hidden.count(source.getObjGen()) > 0);
  LayerWalk walk;
  for (Handle page : merged_pages) walk.walk(page, 0);
  std::vector<Handle> shown, hidden;
  size_t unmatched = 0;
  for (Handle layer : walk.layers) {
    auto found = known.find(layer.getObjGen());
    // Only a matched layer that the source shows stays shown. An unmatched layer is hidden and
    // counted for the log.
    if (found != known.end() && !found->second) {
      shown.push_back(layer);
    } else {
      hidden.push_back(layer);
      unmatched += found == known.end();
    }
  }
  gathered.add_listed(shown, hidden);
  std::string text = log_prefix + "的圖層";
  // The log names the cause: the layer count over kMaxMergedLayers, or else the copy passing its
  // bound.
  if (count > kMaxMergedLayers)
    text +=
        "有 " + std::to_string(count) + " 個，超過上限 " + std::to_string(kMaxMergedLayers) + " 個";
  else
    text += "超過複製的上限";
  text += "：只保留頁面用到的 " + std::to_string(walk.layers.size()) + " 個圖層（" +
          std::to_string(shown.size()) + " 個顯示、" + std::to_string(hidden.size()) +
          " 個隱藏），其餘圖層與圖層面板的順序、群組、鎖定不保留";
  if (unmatched > 0) text += "；其中 " + std::to_string(unmatched) + " 個對不上原檔的圖層一律隱藏";
  if (walk.stopped()) text += "；頁面太複雜，未走完的部分可能有圖層沒列入";
  util::append_log(text);
}

}  // namespace

void MergedLayers::add(Handle properties) {
  if (!properties.isDictionary()) return;
  Handle ocgs = properties.getKey("/OCGs");
  Handle d = properties.getKey("/D");
  if (!d.isDictionary()) d = Handle::newDictionary();
  // The first source's /D, or an empty dictionary, is kept; properties() takes its keys other than
  // the rebuilt ones.
  if (!config_.isInitialized()) config_ = d;
  const std::vector<Handle> listed = items(ocgs);
  for (Handle ocg : listed) ocgs_.add(ocg);
  // What is off by default: with the base state off, every layer not
  // listed as on; the merged file's base state is on.
  Set on;
  for (Handle ocg : items(d.getKey("/ON"))) on.add(ocg);
  // The merged base state is on, so a source's /OFF base state becomes explicit off entries.
  // Example: /OCGs [A B] with /ON [A] adds B to off_.
  if (d.getKey("/BaseState").isNameAndEquals("/OFF")) {
    for (Handle ocg : listed)
      if (!on.holds(ocg)) off_.add(ocg);
  } else {
    for (Handle ocg : items(d.getKey("/OFF"))) off_.add(ocg);
  }
  // properties() drops any layer that is also in off_, so off wins when sources disagree.
  for (Handle ocg : on.list) on_.add(ocg);
  for (Handle ocg : items(d.getKey("/Locked"))) locked_.add(ocg);
  for (Handle group : items(d.getKey("/RBGroups"))) rbgroups_.push_back(group);
  for (Handle usage : items(d.getKey("/AS"))) as_.push_back(usage);
  // A document without an order of its own shows its layers flat.
  if (Handle order = d.getKey("/Order"); order.isArray()) {
    has_order_ = true;
    for (Handle item : order.aitems()) order_.push_back(item);
  } else {
    for (Handle ocg : listed) order_.push_back(ocg);
  }
}

void MergedLayers::add_listed(const std::vector<Handle>& shown, const std::vector<Handle>& hidden) {
  for (Handle ocg : shown) {
    ocgs_.add(ocg);
    order_.push_back(ocg);
  }
  // Hidden layers also go into off_. Shown ones rely on the default base state being on.
  for (Handle ocg : hidden) {
    ocgs_.add(ocg);
    off_.add(ocg);
    order_.push_back(ocg);
  }
}

Handle MergedLayers::properties() const {
  Handle config = config_;
  Handle d = Handle::newDictionary();
  // The keys skipped here are rebuilt below from the gathered lists.
  if (config.isDictionary())
    for (const std::string& key : config.getKeys())
      if (key != "/BaseState" && key != "/ON" && key != "/OFF" && key != "/Order" &&
          key != "/RBGroups" && key != "/Locked" && key != "/AS")
        d.replaceKey(key, config.getKey(key));
  std::vector<Handle> on;
  for (Handle ocg : on_.list)
    if (!off_.holds(ocg)) on.push_back(ocg);
  put(d, "/ON", on);
  put(d, "/OFF", off_.list);
  if (has_order_) put(d, "/Order", order_);
  put(d, "/RBGroups", rbgroups_);
  put(d, "/Locked", locked_.list);
  put(d, "/AS", as_);
  Handle out = Handle::newDictionary();
  // /OCGs is always written, even when it is empty.
  out.replaceKey("/OCGs", Handle::newArray(ocgs_.list));
  out.replaceKey("/D", d);
  return out;
}

bool carry_layers(PartCopier& copier, Handle properties, const std::vector<uint64_t>& whole_pages,
                  const std::vector<Handle>& merged_pages, MergedLayers& gathered,
                  const std::string& log_prefix) {
  if (!properties.isDictionary()) return false;
  Handle ocgs = properties.getKey("/OCGs");
  const size_t count = ocgs.isArray() ? static_cast<size_t>(ocgs.getArrayNItems()) : 0;
  // A non-array /OCGs counts as 0 layers and still tries the full copy.
  if (count <= kMaxMergedLayers) {
    // The mark lets a failed match or a PastBound leave the copier exactly as it was before this
    // source.
    const PartCopier::Mark before = copier.mark();
    try {
      if (copier.match_pages(whole_pages, merged_pages)) {
        gathered.add(copier.copy(properties));
        return true;
      }
    } catch (const PastBound&) {
    }
    copier.roll_back(before);
  }
  // Reached past the count limit, after a failed match or after PastBound. The source is then
  // treated as carried.
  carry_drawn_layers(copier, properties, whole_pages, merged_pages, gathered, log_prefix, count);
  return true;
}

}  // namespace engine
