/*
 * Reads a whole PDF's navigation into a WholeDocument through qpdf, for the parts of a split to
 * take from. read_whole indexes the pages first, because every destination, outline item and
 * structure kid is turned into a 0-based page index through page_index. It then reads named
 * destinations in both forms, the outline, the kept catalog entries, the open action and the
 * structure tree. Destinations, outline items and structure elements sit in flat vectors and refer
 * to one another by index. Every walk stops at a kMax bound or an ObjectWalk depth limit, and a
 * structure tree past its bounds is dropped as a whole.
 */
#include "engine/navigation/whole_document.h"

#include <algorithm>
#include <exception>
#include <set>

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include "engine/qpdf/object_walk.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Only an indirect object that is one of the whole's pages counts. A direct dictionary, or a page
// object that getAllPages did not list, yields nullopt, so anything pointing at it is dropped.
std::optional<uint64_t> page_of(const WholeDocument& w, Handle page) {
  if (!page.isIndirect()) return std::nullopt;
  auto found = w.page_index.find(page.getObjGen());
  if (found == w.page_index.end()) return std::nullopt;
  return found->second;
}

// An explicit destination [page view...], or a dictionary with /D holding
// one; nullopt for anything else.
std::optional<std::pair<uint64_t, Handle>> explicit_destination(const WholeDocument& w, Handle v) {
  // A dictionary without /D gives a null handle, which then fails the array test.
  if (v.isDictionary()) v = v.getKey("/D");
  if (!v.isArray() || v.getArrayNItems() < 1) return std::nullopt;
  auto page = page_of(w, v.getArrayItem(0));
  if (!page) return std::nullopt;
  return std::make_pair(*page, v);
}

// The new entry's index is its position before the push, filed under its page. For example, the
// first destination, on page 3, puts 0 into destinations_on[3]. The page always comes from
// page_index, so it is within the size that read_pages gave destinations_on.
void add_destination(WholeDocument& w, Handle name, bool by_name, Handle value) {
  if (w.destinations.size() >= kMaxNamedDestinations) return;
  auto dest = explicit_destination(w, value);
  if (!dest) return;
  w.destinations_on[dest->first].push_back(static_cast<uint32_t>(w.destinations.size()));
  w.destinations.push_back({name, by_name, dest->first, dest->second});
}

// The name tree is read before the dictionary, which sets the order of w.destinations. The bound
// is checked in the loops too, because add_destination only returns at the bound and would let a
// large tree be iterated to its end.
void read_named_destinations(WholeDocument& w, QPDF& pdf, Handle root) {
  if (Handle names = root.getKey("/Names"); names.isDictionary())
    if (Handle tree = names.getKey("/Dests"); tree.isDictionary()) {
      QPDFNameTreeObjectHelper helper(tree, pdf);
      for (const auto& [key, value] : helper) {
        if (w.destinations.size() >= kMaxNamedDestinations) break;
        add_destination(w, Handle::newUnicodeString(key), false, value);
      }
    }
  if (Handle dests = root.getKey("/Dests"); dests.isDictionary())
    for (const auto& [key, value] : dests.ditems()) {
      if (w.destinations.size() >= kMaxNamedDestinations) break;
      add_destination(w, Handle::newName(key), true, value);
    }
}

// Recursive over /First. `seen` is shared by the whole outline, so an item reached again, by a
// /Next loop or from another branch, is read only once. The limit keeps the gathered siblings
// within the room left under kMaxOutlineItems. A failed step ends only this level; read_outline
// logs the stop.
void read_items(WholeDocument& w, NamedDestinations& names, Handle first, std::vector<size_t>& into,
                ObjectWalk& walk, std::set<QPDFObjGen>& seen) {
  for (Handle object : outline_siblings(first, seen, kMaxOutlineItems - w.items.size())) {
    if (w.items.size() >= kMaxOutlineItems) return;
    ObjectWalk::Step step(walk, object);
    if (!step) return;
    WholeDocument::NavigationItem out;
    if (Handle title = object.getKey("/Title"); title.isString()) out.title = title;
    // A positive /Count marks the item open. For example, /Count 3 is open, while /Count -3 or 0
    // is closed.
    if (Handle count = object.getKey("/Count"); count.isNumber())
      out.open = count.getNumericValue() > 0;
    // /Dest wins. A GoTo action's /D is used only when /Dest is absent, and any other action
    // leaves the item without a page.
    Handle target = object.getKey("/Dest");
    if (target.isNull())
      if (Handle action = object.getKey("/A");
          action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        target = action.getKey("/D");
    if (auto dest = destination_of(w, names, target)) {
      out.page = dest->first;
      out.dest = dest->second;
    }
    // The index is taken before recursing, because the kids are appended to items meanwhile. For
    // the same reason the kids are stored through w.items[index] afterwards: the push_backs may
    // have moved the vector.
    const size_t index = w.items.size();
    w.items.push_back(std::move(out));
    into.push_back(index);
    std::vector<size_t> kids;
    read_items(w, names, object.getKey("/First"), kids, walk, seen);
    w.items[index].kids = std::move(kids);
  }
}

// The open action is either a GoTo dictionary or a bare destination (array, name or string). Any
// other action type leaves open_page unset.
void read_open_action(WholeDocument& w, NamedDestinations& names, Handle action) {
  if (action.isDictionary()) {
    if (!action.getKey("/S").isNameAndEquals("/GoTo")) return;
    action = action.getKey("/D");
  }
  if (auto dest = destination_of(w, names, action)) {
    w.open_page = dest->first;
    w.open_dest = dest->second;
  }
}

// ---- the structure tree ----

bool is_structure_element(Handle kid) {
  // An indirect dictionary with no /Type or /Type /StructElem. Dictionaries of another type fall
  // to the reference branch of read_element.
  if (!kid.isIndirect() || !kid.isDictionary()) return false;
  Handle type = kid.getKey("/Type");
  return type.isNull() || type.isNameAndEquals("/StructElem");
}

// The range starts empty (lo INT64_MAX, hi -1), so the first widen sets both ends. For example,
// pages 4 and then 2 give lo 2 and hi 4.
void widen(WholeDocument::StructureElement& e, int64_t lo, int64_t hi) {
  e.lo = std::min(e.lo, lo);
  e.hi = std::max(e.hi, hi);
}

// /K may be an array, a single kid, or absent.
std::vector<Handle> kids_of(Handle k) {
  if (k.isArray()) return k.getArrayAsVector();
  if (k.isNull()) return {};
  return {k};
}

// Memoised by object id, so an element reached twice keeps its first index. It is registered
// before its kids are read, which also ends cycles. Past the bounds it throws PastBound, which
// read_structure_tree catches.
uint32_t read_element(WholeDocument& w, Handle elem, ObjectWalk& walk) {
  if (auto known = w.element_of.find(elem.getObjGen()); known != w.element_of.end())
    return known->second;
  ObjectWalk::Step step(walk, elem);
  if (w.elements.size() >= kMaxStructureElements || !step) throw PastBound();
  const auto index = static_cast<uint32_t>(w.elements.size());
  w.elements.push_back({elem, {}, INT64_MAX, -1});
  w.element_of.emplace(elem.getObjGen(), index);
  // The element's /Pg is the page for its integer MCIDs, and for reference dictionaries that name
  // no /Pg of their own.
  const auto own = page_of(w, elem.getKey("/Pg"));
  const int64_t own_page = own ? static_cast<int64_t>(*own) : -1;
  using Kid = WholeDocument::StructureKid;
  for (Handle kid : kids_of(elem.getKey("/K"))) {
    // The count runs over the whole tree, not one element.
    if (++w.structure_kids > kMaxStructureKids) throw PastBound();
    Kid read;
    if (kid.isInteger()) {
      read = {Kid::kMarkedContent, own_page, kid.getIntValue(), {}, 0};
    } else if (is_structure_element(kid)) {
      const uint32_t child = read_element(w, kid, walk);
      read = {Kid::kElement, -1, 0, {}, child};
      // A child widens its parent only when the child's own range is non-empty.
      if (w.elements[child].lo <= w.elements[child].hi)
        widen(w.elements[index], w.elements[child].lo, w.elements[child].hi);
    } else if (kid.isDictionary()) {
      auto page = page_of(w, kid.getKey("/Pg"));
      read = {Kid::kReference, page ? static_cast<int64_t>(*page) : own_page, 0, kid, 0};
    } else {
      continue;
    }
    // Element kids carry page -1, so only marked content and references add pages directly.
    if (read.page >= 0) widen(w.elements[index], read.page, read.page);
    w.elements[index].kids.push_back(std::move(read));
  }
  return index;
}

}  // namespace

std::optional<std::pair<uint64_t, QPDFObjectHandle>> destination_of(const WholeDocument& w,
                                                                    NamedDestinations& names,
                                                                    Handle target) {
  // A name that resolves to nothing comes back uninitialised and gives nullopt.
  if (target.isName() || target.isString()) target = names.resolve(target);
  if (!target.isInitialized()) return std::nullopt;
  return explicit_destination(w, target);
}

bool has_named_destinations(Handle root) {
  if (root.getKey("/Dests").isDictionary()) return true;
  Handle names = root.getKey("/Names");
  return names.isDictionary() && names.getKey("/Dests").isDictionary();
}

NamedDestinations::NamedDestinations(QPDF& pdf) {
  Handle root = pdf.getRoot();
  dictionary_ = root.getKey("/Dests");
  if (Handle names = root.getKey("/Names"); names.isDictionary())
    if (Handle tree = names.getKey("/Dests"); tree.isDictionary())
      tree_ = std::make_unique<QPDFNameTreeObjectHelper>(tree, pdf);
}

NamedDestinations::~NamedDestinations() = default;

QPDFObjectHandle NamedDestinations::resolve(Handle name) {
  Handle found;
  if (name.isName() && dictionary_.isDictionary()) {
    found = dictionary_.getKey(name.getName());
  } else if (name.isString() && tree_) {
    // When findObject reports no match, found is reset to uninitialised.
    if (!tree_->findObject(name.getUTF8Value(), found)) found = Handle();
  }
  // A dictionary entry is unwrapped to its /D. A null result counts as not found.
  if (found.isInitialized() && found.isDictionary()) found = found.getKey("/D");
  if (found.isInitialized() && found.isNull()) found = Handle();
  return found;
}

std::vector<QPDFObjectHandle> outline_siblings(Handle first, std::set<QPDFObjGen>& seen,
                                               size_t limit) {
  std::vector<Handle> items;
  // The walk stops at the limit, at a direct or non-dictionary item, or at an item already in
  // `seen`.
  for (Handle item = first; items.size() < limit && item.isIndirect() && item.isDictionary() &&
                            seen.insert(item.getObjGen()).second;
       item = item.getKey("/Next"))
    items.push_back(item);
  return items;
}

void read_structure_tree(WholeDocument& w, Handle root) {
  // This is set before the try, so a tree that fails still leaves tagged true.
  w.tagged = true;
  try {
    ObjectWalk walk(4 * kMaxNavigationDepth + 1);
    for (Handle kid : kids_of(root.getKey("/K")))
      if (is_structure_element(kid)) w.top_elements.push_back(read_element(w, kid, walk));
    if (Handle tree = root.getKey("/ParentTree"); tree.isDictionary()) {
      QPDFNumberTreeObjectHelper helper(tree, *root.getOwningQPDF());
      for (const auto& [key, value] : helper) {
        if (w.parent_tree.size() >= kMaxParentTreeEntries) throw PastBound();
        w.parent_tree.emplace(key, value);
      }
    }
    // The root is set only once the elements and the parent tree were all read. On failure it
    // stays uninitialised and the partial reads are cleared.
    w.structure_root = root;
  } catch (const std::exception& e) {
    // Parts then go without the tree, and without the claim that they
    // are tagged.
    util::append_log(std::string("結構樹未複製：") + e.what());
    w.elements.clear();
    w.top_elements.clear();
    w.element_of.clear();
    w.parent_tree.clear();
  }
}

void read_pages(WholeDocument& w, QPDF& pdf) {
  w.pages = pdf.getAllPages();
  for (size_t i = 0; i < w.pages.size(); ++i)
    w.page_index.emplace(w.pages[i].getObjGen(), static_cast<uint64_t>(i));
  // Sized to the page count so that any page index from page_index can be used as an index here.
  w.destinations_on.resize(w.pages.size());
}

void read_outline(WholeDocument& w, QPDF& pdf) {
  NamedDestinations names(pdf);
  Handle outlines = pdf.getRoot().getKey("/Outlines");
  if (!outlines.isDictionary()) return;
  std::set<QPDFObjGen> seen;
  ObjectWalk walk(kMaxNavigationDepth + 1);
  read_items(w, names, outlines.getKey("/First"), w.top, walk, seen);
  if (walk.stopped() != WalkStop::kNone)
    util::append_log("書籤" + walk_stop_text(walk.stopped()) + "：以下的項目未讀入");
}

void read_whole(WholeDocument& w, QPDF& pdf) {
  read_pages(w, pdf);
  if (Handle info = pdf.getTrailer().getKey("/Info"); info.isDictionary()) w.info = info;
  Handle root = pdf.getRoot();
  read_named_destinations(w, pdf, root);
  read_outline(w, pdf);
  // A missing key reads as null and is left out.
  for (const char* key : kKeptCatalogKeys)
    if (Handle value = root.getKey(key); !value.isNull()) w.catalog.emplace_back(key, value);
  // This is a separate lookup from read_outline's own, which ends with that function.
  NamedDestinations names(pdf);
  read_open_action(w, names, root.getKey("/OpenAction"));
  if (Handle tree = root.getKey("/StructTreeRoot"); tree.isDictionary())
    read_structure_tree(w, tree);
}

}  // namespace engine
