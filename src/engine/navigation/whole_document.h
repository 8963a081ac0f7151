// A document's navigation as read once with qpdf's library, for what a
// split part or a merged file keeps of it: its pages, its outline, its
// named destinations in both forms (the name tree under /Names /Dests, and
// the older /Dests dictionary of the catalog, keyed by names), the open
// action, the catalog's document-wide entries, the information dictionary
// and the structure tree. Name trees and number trees are read through
// qpdf's helpers; named destinations are resolved in both forms. Every walk
// is bounded and ends on loops.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/updates/update_target.h"

namespace engine {

// Bounds on what is read of a document and copied into another.
inline constexpr int kMaxNavigationDepth = 64;
inline constexpr size_t kMaxOutlineItems = 100'000;
inline constexpr size_t kMaxNamedDestinations = 200'000;
inline constexpr size_t kMaxStructureElements = 300'000;
inline constexpr size_t kMaxStructureKids = 1'000'000;
inline constexpr size_t kMaxParentTreeEntries = 300'000;

// A walk or copy past one of the bounds.
struct PastBound : std::runtime_error {
  PastBound() : std::runtime_error("past the bound") {}
};

// The catalog entries a part gets as the whole has them.
inline constexpr const char* kKeptCatalogKeys[] = {
    "/Lang",     "/MarkInfo",          "/Metadata",    "/PageLayout",
    "/PageMode", "/ViewerPreferences", "/OCProperties"};

struct WholeDocument {
  using Handle = QPDFObjectHandle;

  struct NamedDestination {
    Handle name;           // the key: a string (name tree) or a name (/Dests dictionary)
    bool by_name = false;  // a key of the catalog's /Dests dictionary
    uint64_t page = 0;
    Handle dest;  // [page view...]
  };

  struct NavigationItem {
    Handle title;
    std::optional<uint64_t> page;
    Handle dest;  // [page view...] when page is set
    bool open = false;
    std::vector<size_t> kids;
  };

  // A kid of a structure element: marked content on a page (by number, or
  // a reference dictionary), an object reference, or another element.
  struct StructureKid {
    enum Kind : uint8_t { kMarkedContent, kReference, kElement } kind = kMarkedContent;
    int64_t page = -1;     // the whole's page it lies on; -1: none
    long long mcid = 0;    // kMarkedContent
    Handle reference;      // kReference: the dictionary
    uint32_t element = 0;  // kElement
  };

  // A structure element, its kids in order, and the whole's pages its
  // content lies on (its own and its descendants'), as the range lo..hi
  // (lo > hi: none).
  struct StructureElement {
    Handle object;
    std::vector<StructureKid> kids;
    int64_t lo = INT64_MAX, hi = -1;
  };

  std::unique_ptr<MappedFile> bytes;  // outlives pdf
  std::unique_ptr<QPDF> pdf;          // before the handles below, which go first
  // The whole's objects resolve as they are read: one part at a time.
  std::mutex mutex;
  std::vector<Handle> pages;
  std::map<QPDFObjGen, uint64_t> page_index;
  std::vector<NamedDestination> destinations;          // name tree's order, then the dictionary's
  std::vector<std::vector<uint32_t>> destinations_on;  // by page: indexes into destinations
  std::vector<NavigationItem> items;
  std::vector<size_t> top;  // the outline's top-level items
  Handle info;              // the information dictionary, when there is one
  std::vector<std::pair<std::string, Handle>> catalog;
  std::optional<uint64_t> open_page;
  Handle open_dest;
  // The structure tree: its root (uninitialised when there is none or it
  // could not be read), its elements and its parent tree's entries.
  bool tagged = false;  // the whole has a structure tree
  Handle structure_root;
  std::vector<uint32_t> top_elements;  // the root's kids, in order
  std::vector<StructureElement> elements;
  std::map<QPDFObjGen, uint32_t> element_of;
  std::map<long long, Handle> parent_tree;
  size_t structure_kids = 0;

  bool keeps_anything() const {
    return !destinations.empty() || !top.empty() || info.isInitialized() || !catalog.empty() ||
           open_page || tagged;
  }
};

// Named destinations looked up as qpdf's outline helper does, in both
// forms: a string in the name tree under /Names /Dests, a name in the
// catalog's /Dests dictionary. (The helper itself walks the whole outline
// when made, and qpdf 11.3's walk never ends on an outline whose items'
// /Next links loop.)
class NamedDestinations {
 public:
  explicit NamedDestinations(QPDF& pdf);
  ~NamedDestinations();
  NamedDestinations(const NamedDestinations&) = delete;
  NamedDestinations& operator=(const NamedDestinations&) = delete;

  // The destination a name or string stands for ([page view...]), with a
  // dictionary's /D taken; uninitialised when it names none.
  QPDFObjectHandle resolve(QPDFObjectHandle name);

 private:
  QPDFObjectHandle dictionary_;
  std::unique_ptr<QPDFNameTreeObjectHelper> tree_;
};

// A destination as an outline item, a link or an action names it: by
// name (a string of the name tree, or a name of the catalog's /Dests
// dictionary) or explicit. The whole's page it is on and the explicit
// destination; nullopt when it leads to none of the whole's pages.
std::optional<std::pair<uint64_t, QPDFObjectHandle>> destination_of(const WholeDocument& w,
                                                                    NamedDestinations& names,
                                                                    QPDFObjectHandle target);

// Whether the catalog `root` names destinations, in either form.
bool has_named_destinations(QPDFObjectHandle root);

// The outline items from `first` along their /Next links, each once over
// the walk that shares `seen`, at most `limit`.
std::vector<QPDFObjectHandle> outline_siblings(QPDFObjectHandle first, std::set<QPDFObjGen>& seen,
                                               size_t limit);

// The pages of `pdf` into w.pages and w.page_index.
void read_pages(WholeDocument& w, QPDF& pdf);

// Everything a part keeps: pages, named destinations, outline, catalog
// entries, open action, information dictionary and structure tree.
void read_whole(WholeDocument& w, QPDF& pdf);

// The outline alone (after read_pages).
void read_outline(WholeDocument& w, QPDF& pdf);

// The structure tree under `root` alone (after read_pages); a tree past
// the bounds leaves w.structure_root uninitialised and w.tagged set.
void read_structure_tree(WholeDocument& w, QPDFObjectHandle root);

}  // namespace engine
