// Objects of one document (a whole, as read for its parts or for a merge)
// copied into another file that holds some of its pages: the split's parts
// and the merged file. New objects of the target are numbered after its
// last; every reference to a page of the whole becomes the target's page,
// or null when the page is not there; objects the target already holds a
// copy of (what its pages draw with: fonts, images, layers) become that
// copy. Copies are bounded (PastBound).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/navigation/whole_document.h"
#include "engine/qpdf/object_walk.h"

namespace engine {

class PartCopier {
 public:
  using Handle = QPDFObjectHandle;

  // The target's page part_pages[i] is the whole's page whole_pages[i]. New
  // objects are numbered from first_new on.
  PartCopier(WholeDocument& whole, QPDF& part, const std::vector<uint64_t>& whole_pages,
             const std::vector<Handle>& part_pages, int first_new);

  // Finds the target's copies of what the whole's pages hold; answers
  // false when the walk stopped at its bound.
  bool match_pages(const std::vector<uint64_t>& whole_pages, const std::vector<Handle>& part_pages);

  Handle copy(Handle v);

  // A new object of the target. Objects named before they are filled start
  // as an empty dictionary, never null: a null value is left out of the
  // dictionaries that name it. (Numbered here: qpdf's own numbering reads
  // every object of the file first.)
  Handle add(Handle direct);

  Handle page(uint64_t whole_page) const { return map_.at(w_.pages.at(whole_page).getObjGen()); }
  bool in_part(uint64_t whole_page) const { return in_part_.count(whole_page) > 0; }

  // The target's copy of an object of the whole found by match_pages, if
  // any.
  std::optional<Handle> matched_copy(Handle v) const;

  // Every pair (object of the whole, target's copy) match_pages found.
  const std::vector<std::pair<Handle, Handle>>& matched_pairs() const;

  // [part page view...] for a whole's destination on one of the target's
  // pages; the view stays, or the page is fitted.
  Handle destination(uint64_t whole_page, Handle dest);

  // The structure tree's pieces with content on the target's pages, hung
  // under `root` (the whole's root stands for it): the top elements kept,
  // the parent tree's entries for the pages and their annotations, and the
  // IDs of the elements copied.
  struct Structure {
    std::vector<Handle> kids;
    std::map<long long, Handle> parent_tree;
    std::vector<std::pair<std::string, Handle>> ids;
  };
  Structure copy_structure(const std::vector<uint64_t>& whole_pages, Handle root);

  // A part's own structure tree root, from the whole's root; nullopt past a
  // bound (the objects made so far are then dropped).
  std::optional<Handle> copy_structure_tree(const std::vector<uint64_t>& whole_pages);

  // Drops what was made since `mark` (a made().size() taken before).
  struct Mark {
    size_t made = 0;
    std::map<QPDFObjGen, Handle> map;
  };
  Mark mark() const { return {made_.size(), map_}; }
  void roll_back(const Mark& m);

  const std::vector<Handle>& made() const { return made_; }
  const std::map<QPDFObjGen, std::string>& stream_data() const { return stream_data_; }
  int next_number() const { return next_; }

 private:
  void count_object();
  void match(Handle w, Handle p);
  Handle copy_direct(Handle v);
  Handle copy_stream(Handle v);
  bool kept(uint32_t element) const;
  bool matched(Handle v) const { return v.isIndirect() && map_.count(v.getObjGen()) > 0; }
  Handle copy_element(uint32_t element);
  std::map<long long, Handle> parent_tree_entries(const std::vector<uint64_t>& whole_pages);

  WholeDocument& w_;
  QPDF& part_;
  int next_;
  std::map<QPDFObjGen, Handle> map_;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> matched_;
  std::vector<std::pair<Handle, Handle>> matched_list_;
  std::set<uint64_t> in_part_;
  int64_t lo_ = INT64_MAX, hi_ = -1;
  std::vector<Handle> made_;
  std::map<QPDFObjGen, std::string> stream_data_;
  std::vector<std::pair<std::string, Handle>> ids_;
  size_t objects_ = 0;
  ObjectWalk copy_walk_;   // bounds the depth of what is copied
  ObjectWalk match_walk_;  // bounds the depth and pairs of match_pages
  uint64_t stream_bytes_ = 0;
  bool match_stopped_ = false;
};

// A one-leaf number tree ({/Nums [key value ...]}) and name tree
// ({/Names [string value ...]}, the entries sorted by key first).
QPDFObjectHandle number_tree_leaf(const std::map<long long, QPDFObjectHandle>& entries);
QPDFObjectHandle name_tree_leaf(std::vector<std::pair<std::string, QPDFObjectHandle>> entries);

// The outline items of the whole kept in the target (an item is kept when
// it or one of its descendants points at one of the target's pages), each
// a new object of the target.
struct OutlineWriter {
  WholeDocument& w;
  PartCopier& copier;
  std::vector<bool> keep;

  OutlineWriter(WholeDocument& whole, PartCopier& c)
      : w(whole), copier(c), keep(whole.items.size(), false) {}

  // Marks what is kept below item i; answers whether anything is.
  bool mark(size_t i);

  struct Written {
    QPDFObjectHandle first, last;
    int64_t count = 0, visible = 0;
  };
  // The kept items of `list`, under `parent`.
  Written write(const std::vector<size_t>& list, QPDFObjectHandle parent);
};

}  // namespace engine
