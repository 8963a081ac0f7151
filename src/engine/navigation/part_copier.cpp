/*
 * Copies objects of a whole document into a target QPDF that already holds some of its pages. The
 * constructor seeds one map from the whole's objects to the target's with the page pairs, and
 * match_pages walks each paired page's resources and annotations side by side, adding the target's
 * existing copies to that map. copy looks in the map first; otherwise it drops pages the target
 * lacks, prunes structure elements to those with content in the target's page range, or makes new
 * numbered objects through add, holding stream bytes aside in stream_data_. Object count, stream
 * bytes and walk depth are bounded by throwing PastBound, which copy_structure_tree catches to
 * roll back to a mark. OutlineWriter uses the copier to write the kept outline items as linked new
 * objects.
 */
#include "engine/navigation/part_copier.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>

#include <qpdf/Buffer.hh>

#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Checked by count_object and copy_stream, which throw PastBound past them; kMaxMatchedPairs is
// match_walk_'s visit bound. Each PartCopier has its own counters.
constexpr size_t kMaxCopiedObjects = 200'000;                   // per target
constexpr uint64_t kMaxCopiedStreamBytes = uint64_t{64} << 20;  // per target
constexpr size_t kMaxMatchedPairs = 100'000;                    // per target

// Keys not followed when the target's pages are matched with the whole's:
// the match follows what a page draws with and its annotations, not the
// links out of them to other pages and annotations.
constexpr const char* kUnmatchedKeys[] = {"/Parent", "/P", "/Dest", "/A", "/IRT", "/Popup"};

// Looks the key up on the page, then along its /Parent chain for at most kMaxNavigationDepth
// levels, as for inheritable attributes such as /Resources. The answer is null when no level has
// the key or a non-dictionary is reached.
Handle inherited(Handle page, const char* key) {
  for (int up = 0; up < kMaxNavigationDepth && page.isDictionary(); ++up) {
    if (page.hasKey(key)) return page.getKey(key);
    page = page.getKey("/Parent");
  }
  return Handle::newNull();
}

}  // namespace

// whole_pages and part_pages must have the same length. Seeding map_ with the page pairs makes
// every reference to one of these pages copy as the target's page. lo_ and hi_ become the smallest
// and largest whole index held: {4,7,9} gives 4 and 9.
PartCopier::PartCopier(WholeDocument& whole, QPDF& part, const std::vector<uint64_t>& whole_pages,
                       const std::vector<Handle>& part_pages, int first_new)
    : w_(whole),
      part_(part),
      next_(first_new),
      copy_walk_(kMaxNavigationDepth + 1, SIZE_MAX),
      match_walk_(kMaxNavigationDepth + 1, kMaxMatchedPairs) {
  for (size_t i = 0; i < whole_pages.size(); ++i) {
    map_.emplace(w_.pages.at(whole_pages[i]).getObjGen(), part_pages[i]);
    in_part_.insert(whole_pages[i]);
    lo_ = std::min<int64_t>(lo_, whole_pages[i]);
    hi_ = std::max<int64_t>(hi_, whole_pages[i]);
  }
}

// match_stopped_ is never reset, so after one stop by visit count every later call also answers
// false.
bool PartCopier::match_pages(const std::vector<uint64_t>& whole_pages,
                             const std::vector<Handle>& part_pages) {
  for (size_t i = 0; i < whole_pages.size(); ++i) {
    Handle whole_page = w_.pages.at(whole_pages[i]);
    Handle part_page = part_pages[i];
    match(inherited(whole_page, "/Resources"), inherited(part_page, "/Resources"));
    match(whole_page.getKey("/Annots"), part_page.getKey("/Annots"));
  }
  return !match_stopped_;
}

Handle PartCopier::copy(Handle v) {
  // Every object is known before what it names is copied: one met again
  // (itself among what it names) is taken from there.
  if (v.isIndirect())
    if (auto known = map_.find(v.getObjGen()); known != map_.end()) return known->second;
  // A Step refused past the depth bound throws PastBound, which abandons the whole copy in
  // progress.
  ObjectWalk::Step step(copy_walk_, v);
  if (!step) throw PastBound();
  if (!v.isIndirect()) return copy_direct(v);
  const QPDFObjGen og = v.getObjGen();
  // Pages the target holds were seeded into map_ and returned above, so a page reaching here is
  // absent.
  if (w_.page_index.count(og)) return Handle::newNull();  // a page the target lacks
  if (auto e = w_.element_of.find(og); e != w_.element_of.end())
    return kept(e->second) ? copy_element(e->second) : Handle::newNull();
  if (v.isStream()) return copy_stream(v);
  // The placeholder is mapped before the contents are copied, so a cycle back to v resolves to it.
  // An indirect array also starts as a dictionary and is then replaced by the copied array.
  Handle made = add(Handle::newDictionary());
  map_.emplace(og, made);
  part_.replaceObject(made.getObjGen(), copy_direct(v));
  return made;
}

// Numbers run from first_new upward with generation 0. made_ records each new object in order for
// roll_back and for writing the update.
Handle PartCopier::add(Handle direct) {
  count_object();
  if (next_ >= INT_MAX) throw PastBound();
  const QPDFObjGen og(next_++, 0);
  part_.replaceObject(og, direct);
  Handle made = part_.getObject(og);
  made_.push_back(made);
  return made;
}

// map_ also holds the seeded pages and every object copy made, so this answers for those as well,
// not only for pairs from match_pages.
std::optional<Handle> PartCopier::matched_copy(Handle v) const {
  if (!v.isIndirect()) return std::nullopt;
  auto found = map_.find(v.getObjGen());
  if (found == map_.end()) return std::nullopt;
  return found->second;
}

const std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>>& PartCopier::matched_pairs()
    const {
  return matched_list_;
}

// whole_page must be one of the target's pages, or page() throws from map_.at. Example: [p /XYZ 0
// 800 null] becomes [target page /XYZ 0 800 null], and [p] or a non-array becomes [target page
// /Fit].
Handle PartCopier::destination(uint64_t whole_page, Handle dest) {
  Handle out = Handle::newArray();
  out.appendItem(page(whole_page));
  const int n = dest.isArray() ? dest.getArrayNItems() : 0;
  for (int i = 1; i < n; ++i) out.appendItem(copy(dest.getArrayItem(i)));
  if (n < 2) out.appendItem(Handle::newName("/Fit"));
  return out;
}

// Only top elements that pass kept are copied; their kept descendants follow through copy_element.
// Parent-tree values are copied after the elements, so they resolve to the elements' copies.
PartCopier::Structure PartCopier::copy_structure(const std::vector<uint64_t>& whole_pages,
                                                 Handle root) {
  // The elements name the root as their parent: it is the target's root
  // before any of them is copied.
  Handle whole_root = w_.structure_root;
  if (whole_root.isIndirect()) map_.emplace(whole_root.getObjGen(), root);
  Structure s;
  for (uint32_t e : w_.top_elements)
    if (kept(e)) s.kids.push_back(copy(w_.elements[e].object));
  for (const auto& [key, value] : parent_tree_entries(whole_pages))
    s.parent_tree.emplace(key, copy(value));
  s.ids = std::move(ids_);
  // A moved-from vector is left valid but unspecified; clearing it starts the next tree with no
  // IDs.
  ids_.clear();
  return s;
}

std::optional<Handle> PartCopier::copy_structure_tree(const std::vector<uint64_t>& whole_pages) {
  // The mark comes before made_root is added, so a roll-back also drops the root.
  const Mark before = mark();
  try {
    Handle whole_root = w_.structure_root;
    Handle made_root = add(Handle::newDictionary());
    Structure s = copy_structure(whole_pages, made_root);
    Handle root = Handle::newDictionary();
    // Every other root key is copied as it is. /ParentTree gets a one-leaf tree holding only these
    // pages' entries, and /IDTree is written only when some copied element had an /ID.
    for (const std::string& key : whole_root.getKeys())
      if (key != "/K" && key != "/ParentTree" && key != "/IDTree")
        root.replaceKey(key, copy(whole_root.getKey(key)));
    if (!s.kids.empty()) root.replaceKey("/K", Handle::newArray(s.kids));
    if (whole_root.hasKey("/ParentTree"))
      root.replaceKey("/ParentTree", add(number_tree_leaf(s.parent_tree)));
    if (whole_root.hasKey("/IDTree") && !s.ids.empty())
      root.replaceKey("/IDTree", add(name_tree_leaf(s.ids)));
    part_.replaceObject(made_root.getObjGen(), root);
    return made_root;
  } catch (const PastBound&) {
    util::append_log("拆分：結構樹過大，這一份不帶結構樹");
    roll_back(before);
    return std::nullopt;
  }
}

// Only made_, map_ and ids_ return to the mark. next_ and the object and byte counts keep what the
// dropped copies used, so later numbers continue past them.
void PartCopier::roll_back(const Mark& m) {
  made_.resize(m.made);
  map_ = m.map;
  ids_.clear();
}

// Counts each new indirect object and each direct array or dictionary copied.
void PartCopier::count_object() {
  if (++objects_ > kMaxCopiedObjects) throw PastBound();
}

// Walks the whole's and the target's objects side by side, noting for each
// object of the whole the target's copy of it.
void PartCopier::match(Handle w, Handle p) {
  // A pair already matched returns at once, so objects shared between pages, or cycles, are walked
  // once per pair.
  if (w.isIndirect() && p.isIndirect() && matched_.count({w.getObjGen(), p.getObjGen()})) return;
  ObjectWalk::Step step(match_walk_, w);
  if (!step) {
    // A stop by depth only ends this branch; only a stop by visit count makes match_pages answer
    // false.
    if (match_walk_.stopped() == WalkStop::kVisits) match_stopped_ = true;
    return;
  }
  if (w.isIndirect()) {
    if (w_.page_index.count(w.getObjGen())) return;  // pages are matched by their order
    if (p.isIndirect()) {
      // Pairs are keyed by both numbers, so a whole object met with a second target object goes
      // on, but map_.emplace keeps its first copy.
      if (!matched_.emplace(w.getObjGen(), p.getObjGen()).second) return;
      map_.emplace(w.getObjGen(), p);
      matched_list_.emplace_back(w, p);
    }
  }
  if (w.isStream() && p.isStream()) {
    match(w.getDict(), p.getDict());
  } else if (w.isDictionary() && p.isDictionary()) {
    // Only keys both dictionaries have are followed, except the links listed in kUnmatchedKeys.
    for (const std::string& key : p.getKeys()) {
      if (std::find(std::begin(kUnmatchedKeys), std::end(kUnmatchedKeys), key) !=
          std::end(kUnmatchedKeys))
        continue;
      if (w.hasKey(key)) match(w.getKey(key), p.getKey(key));
    }
  } else if (w.isArray() && p.isArray()) {
    // Arrays pair by position, as far as the shorter one goes.
    const int n = std::min(w.getArrayNItems(), p.getArrayNItems());
    for (int i = 0; i < n; ++i) match(w.getArrayItem(i), p.getArrayItem(i));
  }
}

// Nulls and any other type become null. Dictionary entries whose copy is null are dropped, but
// arrays keep them, so a reference to an absent page stays as null inside an array.
Handle PartCopier::copy_direct(Handle v) {
  switch (v.getTypeCode()) {
    case ::ot_boolean: return Handle::newBool(v.getBoolValue());
    case ::ot_integer: return Handle::newInteger(v.getIntValue());
    case ::ot_real: return Handle::newReal(v.getRealValue());
    case ::ot_name: return Handle::newName(v.getName());
    case ::ot_string: return Handle::newString(v.getStringValue());
    case ::ot_array: {
      count_object();
      Handle out = Handle::newArray();
      for (Handle item : v.aitems()) out.appendItem(copy(item));
      return out;
    }
    case ::ot_dictionary: {
      count_object();
      Handle out = Handle::newDictionary();
      for (const std::string& key : v.getKeys()) {
        Handle value = copy(v.getKey(key));
        if (!value.isNull()) out.replaceKey(key, value);
      }
      return out;
    }
    default: return Handle::newNull();
  }
}

// The declared /Length is checked before the data is read, for an early bound. The actual raw size
// is then counted and written as the new /Length. The bytes stay encoded, so the copied /Filter
// still decodes them.
Handle PartCopier::copy_stream(Handle v) {
  Handle dict = v.getDict();
  if (Handle length = dict.getKey("/Length");
      length.isInteger() &&
      (length.getIntValue() < 0 ||
       stream_bytes_ + static_cast<uint64_t>(length.getIntValue()) > kMaxCopiedStreamBytes))
    throw PastBound();
  std::shared_ptr<Buffer> raw = v.getRawStreamData();
  stream_bytes_ += raw->getSize();
  if (stream_bytes_ > kMaxCopiedStreamBytes) throw PastBound();
  // The target holds the stream's dictionary; its bytes are written after
  // it.
  Handle made = add(Handle::newDictionary());
  map_.emplace(v.getObjGen(), made);
  Handle new_dict = Handle::newDictionary();
  for (const std::string& key : dict.getKeys())
    if (key != "/Length") {
      Handle value = copy(dict.getKey(key));
      if (!value.isNull()) new_dict.replaceKey(key, value);
    }
  new_dict.replaceKey("/Length", Handle::newInteger(static_cast<long long>(raw->getSize())));
  part_.replaceObject(made.getObjGen(), new_dict);
  stream_data_.emplace(
      made.getObjGen(),
      std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  return made;
}

// An element is kept when its page range is non-empty and overlaps [lo_, hi_]. With target pages
// {1,9}, an element on pages 5..6 is kept though neither page is there, while its marked content
// below is then dropped.
bool PartCopier::kept(uint32_t element) const {
  const WholeDocument::StructureElement& e = w_.elements[element];
  return e.lo <= e.hi && e.lo <= hi_ && e.hi >= lo_;
}

// The element with only the kids that lie in the target: marked content on
// its pages, object references to what the target holds, and kept
// elements.
Handle PartCopier::copy_element(uint32_t element) {
  // Mapped before its keys and kids are copied, so a kid's /P naming this element resolves to the
  // copy.
  Handle whole_elem = w_.elements[element].object;
  Handle made = add(Handle::newDictionary());
  map_.emplace(whole_elem.getObjGen(), made);
  Handle out = Handle::newDictionary();
  for (const std::string& key : whole_elem.getKeys()) {
    if (key == "/K") continue;
    Handle value = copy(whole_elem.getKey(key));
    if (!value.isNull()) out.replaceKey(key, value);
  }
  using Kid = WholeDocument::StructureKid;
  Handle kids = Handle::newArray();
  for (const Kid& kid : w_.elements[element].kids) {
    switch (kid.kind) {
      // Marked content needs its own page in the target, not only one within the range.
      case Kid::kMarkedContent:
        if (kid.page >= 0 && in_part(static_cast<uint64_t>(kid.page)))
          kids.appendItem(Handle::newInteger(kid.mcid));
        break;
      case Kid::kElement:
        if (kept(kid.element)) kids.appendItem(copy(w_.elements[kid.element].object));
        break;
      case Kid::kReference: {
        if (kid.page < 0 || !in_part(static_cast<uint64_t>(kid.page))) break;
        Handle r = kid.reference;
        // An object reference whose /Obj or /Stm has no copy in the target yet is dropped rather
        // than copied anew.
        if (r.getKey("/Type").isNameAndEquals("/OBJR") && !matched(r.getKey("/Obj"))) break;
        if (r.hasKey("/Stm") && !matched(r.getKey("/Stm"))) break;
        kids.appendItem(copy(r));
        break;
      }
    }
  }
  // One kid is stored bare and several as an array; with none, /K is left out.
  if (kids.getArrayNItems() == 1)
    out.replaceKey("/K", kids.getArrayItem(0));
  else if (kids.getArrayNItems() > 1)
    out.replaceKey("/K", kids);
  if (Handle id = whole_elem.getKey("/ID"); id.isString())
    ids_.emplace_back(id.getStringValue(), made);
  part_.replaceObject(made.getObjGen(), out);
  return made;
}

// The parent tree's entries for the target's pages and their annotations.
std::map<long long, Handle> PartCopier::parent_tree_entries(
    const std::vector<uint64_t>& whole_pages) {
  std::map<long long, Handle> entries;
  // Only integer keys found in the whole's parent tree are taken; a key met twice keeps its first
  // value.
  auto take = [&](Handle key) {
    if (!key.isInteger()) return;
    if (auto found = w_.parent_tree.find(key.getIntValue()); found != w_.parent_tree.end())
      entries.emplace(found->first, found->second);
  };
  for (uint64_t p : whole_pages) {
    Handle page = w_.pages.at(p);
    take(page.getKey("/StructParents"));
    if (Handle annots = page.getKey("/Annots"); annots.isArray())
      for (Handle annot : annots.aitems())
        if (annot.isDictionary()) take(annot.getKey("/StructParent"));
  }
  return entries;
}

Handle number_tree_leaf(const std::map<long long, Handle>& entries) {
  Handle nums = Handle::newArray();
  // std::map iterates keys in ascending order, which /Nums requires.
  for (const auto& [key, value] : entries) {
    nums.appendItem(Handle::newInteger(key));
    nums.appendItem(value);
  }
  Handle leaf = Handle::newDictionary();
  leaf.replaceKey("/Nums", nums);
  return leaf;
}

Handle name_tree_leaf(std::vector<std::pair<std::string, Handle>> entries) {
  // A stable sort keeps entries with equal keys in the order the elements were copied.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Handle names = Handle::newArray();
  for (const auto& [key, value] : entries) {
    names.appendItem(Handle::newString(key));
    names.appendItem(value);
  }
  Handle leaf = Handle::newDictionary();
  leaf.replaceKey("/Names", names);
  return leaf;
}

// ---- outline items ----

bool OutlineWriter::mark(size_t i) {
  // The |= does not stop early, so every descendant's keep flag gets set.
  bool any = w.items[i].page && copier.in_part(*w.items[i].page);
  for (size_t k : w.items[i].kids) any |= mark(k);
  return keep[i] = any;
}

// All siblings are made before any is filled, so /Prev and /Next can name later ones. count is the
// number of kept siblings. visible adds each open item's visible descendants: an open kid with 3
// visible plus a closed kid gives 5, and a closed parent writes -2.
OutlineWriter::Written OutlineWriter::write(const std::vector<size_t>& list, Handle parent) {
  std::vector<size_t> kept;
  for (size_t i : list)
    if (keep[i]) kept.push_back(i);
  Written out;
  if (kept.empty()) return out;
  std::vector<Handle> made;
  for (size_t k = 0; k < kept.size(); ++k) made.push_back(copier.add(Handle::newDictionary()));
  out.first = made.front();
  out.last = made.back();
  out.count = static_cast<int64_t>(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    const WholeDocument::NavigationItem& item = w.items[kept[k]];
    Handle d = Handle::newDictionary();
    d.replaceKey("/Title",
                 item.title.isInitialized() ? copier.copy(item.title) : Handle::newString(""));
    d.replaceKey("/Parent", parent);
    // An item kept only for its descendants gets no /Dest.
    if (item.page && copier.in_part(*item.page))
      d.replaceKey("/Dest", copier.destination(*item.page, item.dest));
    if (k > 0) d.replaceKey("/Prev", made[k - 1]);
    if (k + 1 < kept.size()) d.replaceKey("/Next", made[k + 1]);
    Written kids = write(item.kids, made[k]);
    if (kids.count > 0) {
      d.replaceKey("/First", kids.first);
      d.replaceKey("/Last", kids.last);
      d.replaceKey("/Count", Handle::newInteger(item.open ? kids.visible : -kids.count));
    }
    made[k].getOwningQPDF()->replaceObject(made[k].getObjGen(), d);
    out.visible += 1 + (item.open ? kids.visible : 0);
  }
  return out;
}

}  // namespace engine
