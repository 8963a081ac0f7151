#include "engine/split_navigation.h"

#include <fcntl.h>
#include <qpdf/Constants.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjGen.hh>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/pdf_update.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"
#include "util/unique_fd.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Bounds on what is read of the whole and copied into a part.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxOutlineItems = 100'000;
constexpr size_t kMaxNamedDestinations = 200'000;
constexpr size_t kMaxNameTreeNodes = 100'000;
constexpr size_t kMaxStructureElements = 300'000;
constexpr size_t kMaxStructureKids = 1'000'000;
constexpr size_t kMaxParentTreeEntries = 300'000;
constexpr size_t kMaxCopiedObjects = 200'000;                   // per part
constexpr uint64_t kMaxCopiedStreamBytes = uint64_t{64} << 20;  // per part
constexpr size_t kMaxMatchedPairs = 100'000;                    // per part

// A walk or copy past one of the bounds.
struct PastBound : std::runtime_error {
  PastBound() : std::runtime_error("past the bound") {}
};

// The catalog entries every part gets as the whole has them.
constexpr const char* kKeptCatalogKeys[] = {"/Lang",        "/MarkInfo", "/Metadata",
                                            "/PageLayout",  "/PageMode", "/ViewerPreferences",
                                            "/OCProperties"};

// Keys not followed when a part's pages are matched with the whole's: the
// match follows what a page draws with and its annotations, not the links
// out of them to other pages and annotations.
constexpr const char* kUnmatchedKeys[] = {"/Parent", "/P", "/Dest", "/A", "/IRT", "/Popup"};

// A file mapped read-only, for qpdf to read from memory: object by object
// through the file's own functions costs a seek and a read each, which on a
// long document is most of the time the reading takes.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
    void* at =
        ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED) return;
    data_ = at;
    size_ = static_cast<size_t>(st.st_size);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's document; nullptr (the reason in `why`) when it cannot be
  // read. The mapping must outlive it.
  std::unique_ptr<QPDF> open(const std::filesystem::path& path, std::string* why) const {
    if (!data_) return pdfium::open_qpdf_file(path, why);
    return pdfium::open_qpdf_bytes(std::string_view(static_cast<const char*>(data_), size_), why);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A file about to get an update appended: its descriptor, qpdf's reading of
// it (over a mapping of its bytes, which outlives it) and its last section.
struct FileToUpdate {
  util::UniqueFd fd;
  std::unique_ptr<MappedFile> bytes;
  std::unique_ptr<QPDF> pdf;
  PdfFileTail tail;
};

// nullopt where the file cannot take an update; a file qpdf cannot read is
// logged after `what`.
std::optional<FileToUpdate> open_to_update(const std::filesystem::path& file,
                                           const std::string& what) {
  FileToUpdate f;
  f.fd = util::UniqueFd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!f.fd) return std::nullopt;
  f.bytes = std::make_unique<MappedFile>(file);
  std::string why;
  f.pdf = f.bytes->open(file, &why);
  if (!f.pdf) {
    util::append_log(what + why);
    return std::nullopt;
  }
  auto tail = read_pdf_file_tail(f.fd.get(), *f.pdf);
  if (!tail) return std::nullopt;
  f.tail = std::move(*tail);
  return f;
}

}  // namespace

struct WholeDocument {
  struct NamedDestination {
    Handle name;  // the name tree's key, a string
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
  std::vector<NamedDestination> destinations;          // in the name tree's order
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

namespace {

std::optional<uint64_t> page_of(const WholeDocument& w, Handle page) {
  if (!page.isIndirect()) return std::nullopt;
  auto found = w.page_index.find(page.getObjGen());
  if (found == w.page_index.end()) return std::nullopt;
  return found->second;
}

// An explicit destination [page view...], or a dictionary with /D holding
// one; nullopt for anything else.
std::optional<std::pair<uint64_t, Handle>> explicit_destination(const WholeDocument& w, Handle v) {
  if (v.isDictionary()) v = v.getKey("/D");
  if (!v.isArray() || v.getArrayNItems() < 1) return std::nullopt;
  auto page = page_of(w, v.getArrayItem(0));
  if (!page) return std::nullopt;
  return std::make_pair(*page, v);
}

// A destination as a link or an action names it: by name (looked up among
// the named destinations read before) or explicit; nullopt for anything
// else.
std::optional<std::pair<uint64_t, Handle>> destination_of(
    const WholeDocument& w, Handle target, const std::map<std::string, size_t>& by_name) {
  if (!target.isString()) return explicit_destination(w, target);
  auto named = by_name.find(target.getStringValue());
  if (named == by_name.end()) return std::nullopt;
  return std::make_pair(w.destinations[named->second].page, w.destinations[named->second].dest);
}

void walk_name_tree(WholeDocument& w, Handle node, int depth, size_t& nodes,
                    std::map<std::string, size_t>& by_name) {
  if (depth > kMaxDepth || !node.isDictionary() || ++nodes > kMaxNameTreeNodes) return;
  if (Handle names = node.getKey("/Names"); names.isArray()) {
    const int n = names.getArrayNItems();
    for (int i = 0; i + 1 < n && w.destinations.size() < kMaxNamedDestinations; i += 2) {
      Handle name = names.getArrayItem(i);
      if (!name.isString()) continue;
      auto dest = explicit_destination(w, names.getArrayItem(i + 1));
      if (!dest) continue;
      by_name.emplace(name.getStringValue(), w.destinations.size());
      w.destinations_on[dest->first].push_back(static_cast<uint32_t>(w.destinations.size()));
      w.destinations.push_back({name, dest->first, dest->second});
    }
  }
  if (Handle kids = node.getKey("/Kids"); kids.isArray())
    for (Handle kid : kids.aitems()) walk_name_tree(w, kid, depth + 1, nodes, by_name);
}

void read_outline(WholeDocument& w, Handle link, std::vector<size_t>& into, int depth,
                  std::set<QPDFObjGen>& seen, const std::map<std::string, size_t>& by_name) {
  while (depth < kMaxDepth && link.isIndirect() && w.items.size() < kMaxOutlineItems &&
         seen.insert(link.getObjGen()).second && link.isDictionary()) {
    WholeDocument::NavigationItem out;
    if (Handle title = link.getKey("/Title"); title.isString()) out.title = title;
    if (Handle count = link.getKey("/Count"); count.isNumber())
      out.open = count.getNumericValue() > 0;
    Handle target = link.getKey("/Dest");
    if (target.isNull())
      if (Handle action = link.getKey("/A");
          action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        target = action.getKey("/D");
    if (auto dest = destination_of(w, target, by_name)) {
      out.page = dest->first;
      out.dest = dest->second;
    }
    const size_t index = w.items.size();
    w.items.push_back(std::move(out));
    into.push_back(index);
    std::vector<size_t> kids;
    read_outline(w, link.getKey("/First"), kids, depth + 1, seen, by_name);
    w.items[index].kids = std::move(kids);
    link = link.getKey("/Next");
  }
}

void read_open_action(WholeDocument& w, Handle action,
                      const std::map<std::string, size_t>& by_name) {
  if (action.isDictionary()) {
    if (!action.getKey("/S").isNameAndEquals("/GoTo")) return;
    action = action.getKey("/D");
  }
  if (auto dest = destination_of(w, action, by_name)) {
    w.open_page = dest->first;
    w.open_dest = dest->second;
  }
}

// ---- the structure tree ----

bool is_structure_element(Handle kid) {
  if (!kid.isIndirect() || !kid.isDictionary()) return false;
  Handle type = kid.getKey("/Type");
  return type.isNull() || type.isNameAndEquals("/StructElem");
}

void widen(WholeDocument::StructureElement& e, int64_t lo, int64_t hi) {
  e.lo = std::min(e.lo, lo);
  e.hi = std::max(e.hi, hi);
}

std::vector<Handle> kids_of(Handle k) {
  if (k.isArray()) return k.getArrayAsVector();
  if (k.isNull()) return {};
  return {k};
}

uint32_t read_element(WholeDocument& w, Handle elem, int depth) {
  if (auto known = w.element_of.find(elem.getObjGen()); known != w.element_of.end())
    return known->second;
  if (w.elements.size() >= kMaxStructureElements || depth > 4 * kMaxDepth) throw PastBound();
  const auto index = static_cast<uint32_t>(w.elements.size());
  w.elements.push_back({elem, {}, INT64_MAX, -1});
  w.element_of.emplace(elem.getObjGen(), index);
  const auto own = page_of(w, elem.getKey("/Pg"));
  const int64_t own_page = own ? static_cast<int64_t>(*own) : -1;
  using Kid = WholeDocument::StructureKid;
  for (Handle kid : kids_of(elem.getKey("/K"))) {
    if (++w.structure_kids > kMaxStructureKids) throw PastBound();
    Kid read;
    if (kid.isInteger()) {
      read = {Kid::kMarkedContent, own_page, kid.getIntValue(), {}, 0};
    } else if (is_structure_element(kid)) {
      const uint32_t child = read_element(w, kid, depth + 1);
      read = {Kid::kElement, -1, 0, {}, child};
      if (w.elements[child].lo <= w.elements[child].hi)
        widen(w.elements[index], w.elements[child].lo, w.elements[child].hi);
    } else if (kid.isDictionary()) {
      auto page = page_of(w, kid.getKey("/Pg"));
      read = {Kid::kReference, page ? static_cast<int64_t>(*page) : own_page, 0, kid, 0};
    } else {
      continue;
    }
    if (read.page >= 0) widen(w.elements[index], read.page, read.page);
    w.elements[index].kids.push_back(std::move(read));
  }
  return index;
}

void read_number_tree(WholeDocument& w, Handle node, int depth, size_t& nodes) {
  if (depth > kMaxDepth || !node.isDictionary() || ++nodes > kMaxNameTreeNodes) throw PastBound();
  if (Handle nums = node.getKey("/Nums"); nums.isArray()) {
    const int n = nums.getArrayNItems();
    for (int i = 0; i + 1 < n; i += 2) {
      if (w.parent_tree.size() >= kMaxParentTreeEntries) throw PastBound();
      if (Handle key = nums.getArrayItem(i); key.isInteger())
        w.parent_tree.emplace(key.getIntValue(), nums.getArrayItem(i + 1));
    }
  }
  if (Handle kids = node.getKey("/Kids"); kids.isArray())
    for (Handle kid : kids.aitems()) read_number_tree(w, kid, depth + 1, nodes);
}

void read_structure_tree(WholeDocument& w, Handle root) {
  w.tagged = true;
  try {
    for (Handle kid : kids_of(root.getKey("/K")))
      if (is_structure_element(kid)) w.top_elements.push_back(read_element(w, kid, 0));
    size_t nodes = 0;
    if (Handle tree = root.getKey("/ParentTree"); tree.isDictionary())
      read_number_tree(w, tree, 0, nodes);
    w.structure_root = root;
  } catch (const std::exception& e) {
    // Parts then go without the tree, and without the claim that they
    // are tagged.
    util::append_log(std::string("拆分：結構樹未複製到各份：") + e.what());
    w.elements.clear();
    w.top_elements.clear();
    w.element_of.clear();
    w.parent_tree.clear();
  }
}

void read_whole(WholeDocument& w, QPDF& pdf) {
  w.pages = pdf.getAllPages();
  for (size_t i = 0; i < w.pages.size(); ++i)
    w.page_index.emplace(w.pages[i].getObjGen(), static_cast<uint64_t>(i));
  w.destinations_on.resize(w.pages.size());
  if (Handle info = pdf.getTrailer().getKey("/Info"); info.isDictionary()) w.info = info;
  Handle root = pdf.getRoot();
  std::map<std::string, size_t> by_name;
  if (Handle names = root.getKey("/Names"); names.isDictionary()) {
    size_t nodes = 0;
    walk_name_tree(w, names.getKey("/Dests"), 0, nodes, by_name);
  }
  if (Handle outlines = root.getKey("/Outlines"); outlines.isDictionary()) {
    std::set<QPDFObjGen> seen;
    read_outline(w, outlines.getKey("/First"), w.top, 0, seen, by_name);
  }
  for (const char* key : kKeptCatalogKeys)
    if (Handle value = root.getKey(key); !value.isNull()) w.catalog.emplace_back(key, value);
  read_open_action(w, root.getKey("/OpenAction"), by_name);
  if (Handle tree = root.getKey("/StructTreeRoot"); tree.isDictionary())
    read_structure_tree(w, tree);
}

// ---- copying into a part ----

// Objects of the whole copied into the part's document: new objects of the
// part, with every reference to a page of the whole turned into the part's
// page or null, and objects the part already holds a copy of (what its
// pages draw with: fonts, images, layers) turned into that copy.
class PartCopier {
 public:
  // New objects are numbered from first_new on.
  PartCopier(WholeDocument& whole, QPDF& part, const std::vector<uint64_t>& whole_pages,
             const std::vector<Handle>& part_pages, int first_new)
      : w_(whole), part_(part), next_(first_new) {
    for (size_t i = 0; i < whole_pages.size(); ++i) {
      map_.emplace(w_.pages.at(whole_pages[i]).getObjGen(), part_pages[i]);
      in_part_.insert(whole_pages[i]);
      lo_ = std::min<int64_t>(lo_, whole_pages[i]);
      hi_ = std::max<int64_t>(hi_, whole_pages[i]);
    }
  }

  // Finds the part's copies of what the whole's pages hold.
  void match_pages(const std::vector<uint64_t>& whole_pages,
                   const std::vector<Handle>& part_pages) {
    for (size_t i = 0; i < whole_pages.size(); ++i) {
      Handle whole_page = w_.pages.at(whole_pages[i]);
      Handle part_page = part_pages[i];
      match(inherited(whole_page, "/Resources"), inherited(part_page, "/Resources"), 0);
      match(whole_page.getKey("/Annots"), part_page.getKey("/Annots"), 0);
    }
  }

  Handle copy(Handle v, int depth = 0) {
    if (depth > kMaxDepth) throw PastBound();
    if (!v.isIndirect()) return copy_direct(v, depth);
    const QPDFObjGen og = v.getObjGen();
    if (auto known = map_.find(og); known != map_.end()) return known->second;
    if (w_.page_index.count(og)) return Handle::newNull();  // a page of another part
    if (auto e = w_.element_of.find(og); e != w_.element_of.end())
      return kept(e->second) ? copy_element(e->second, depth) : Handle::newNull();
    if (v.isStream()) return copy_stream(v, depth);
    Handle made = add(Handle::newDictionary());
    map_.emplace(og, made);
    part_.replaceObject(made.getObjGen(), copy_direct(v, depth));
    return made;
  }

  // A new object of the part. Objects named before they are filled start as
  // an empty dictionary, never null: a null value is left out of the
  // dictionaries that name it. (Numbered here: qpdf's own numbering reads
  // every object of the file first.)
  Handle add(Handle direct) {
    count_object();
    if (next_ >= INT_MAX) throw PastBound();
    const QPDFObjGen og(next_++, 0);
    part_.replaceObject(og, direct);
    Handle made = part_.getObject(og);
    made_.push_back(made);
    return made;
  }

  Handle page(uint64_t whole_page) const { return map_.at(w_.pages.at(whole_page).getObjGen()); }
  bool in_part(uint64_t whole_page) const { return in_part_.count(whole_page) > 0; }

  // [part page view...] for a whole's destination on one of the part's
  // pages; the view stays, or the page is fitted.
  Handle destination(uint64_t whole_page, Handle dest) {
    Handle out = Handle::newArray();
    out.appendItem(page(whole_page));
    const int n = dest.isArray() ? dest.getArrayNItems() : 0;
    for (int i = 1; i < n; ++i) out.appendItem(copy(dest.getArrayItem(i)));
    if (n < 2) out.appendItem(Handle::newName("/Fit"));
    return out;
  }

  // The structure tree of the part: the elements with content on its pages
  // and their ancestors, its parent tree's entries for its pages and their
  // annotations, and the tree's other entries. Past a bound, nothing of it
  // is kept (the objects made so far are dropped).
  std::optional<Handle> copy_structure_tree(const std::vector<uint64_t>& whole_pages) {
    const size_t made_before = made_.size();
    const auto map_before = map_;
    try {
      // The elements name the root as their parent: it is the part's own
      // root before any of them is copied.
      Handle whole_root = w_.structure_root;
      Handle made_root = add(Handle::newDictionary());
      if (whole_root.isIndirect()) map_.emplace(whole_root.getObjGen(), made_root);
      Handle root = Handle::newDictionary();
      for (const std::string& key : whole_root.getKeys()) {
        if (key == "/K") {
          Handle kids = Handle::newArray();
          for (uint32_t e : w_.top_elements)
            if (kept(e)) kids.appendItem(copy(w_.elements[e].object));
          if (kids.getArrayNItems() > 0) root.replaceKey("/K", kids);
        } else if (key != "/ParentTree" && key != "/IDTree") {
          root.replaceKey(key, copy(whole_root.getKey(key)));
        }
      }
      Handle nums = Handle::newArray();
      for (const auto& [key, value] : parent_tree_entries(whole_pages)) {
        nums.appendItem(Handle::newInteger(key));
        nums.appendItem(copy(value));
      }
      if (whole_root.hasKey("/ParentTree")) {
        Handle tree = Handle::newDictionary();
        tree.replaceKey("/Nums", nums);
        root.replaceKey("/ParentTree", add(tree));
      }
      if (whole_root.hasKey("/IDTree") && !ids_.empty()) {
        std::sort(ids_.begin(), ids_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        Handle names = Handle::newArray();
        for (const auto& [id, elem] : ids_) {
          names.appendItem(Handle::newString(id));
          names.appendItem(elem);
        }
        Handle tree = Handle::newDictionary();
        tree.replaceKey("/Names", names);
        root.replaceKey("/IDTree", add(tree));
      }
      part_.replaceObject(made_root.getObjGen(), root);
      return made_root;
    } catch (const PastBound&) {
      util::append_log("拆分：結構樹過大，這一份不帶結構樹");
      made_.resize(made_before);
      map_ = map_before;
      ids_.clear();
      return std::nullopt;
    }
  }

  const std::vector<Handle>& made() const { return made_; }
  const std::map<QPDFObjGen, std::string>& stream_data() const { return stream_data_; }
  int next_number() const { return next_; }

 private:
  void count_object() {
    if (++objects_ > kMaxCopiedObjects) throw PastBound();
  }

  static Handle inherited(Handle page, const char* key) {
    for (int up = 0; up < kMaxDepth && page.isDictionary(); ++up) {
      if (page.hasKey(key)) return page.getKey(key);
      page = page.getKey("/Parent");
    }
    return Handle::newNull();
  }

  // Walks the whole's and the part's objects side by side, noting for each
  // object of the whole the part's copy of it.
  void match(Handle w, Handle p, int depth) {
    if (depth > kMaxDepth || ++pairs_ > kMaxMatchedPairs) return;
    if (w.isIndirect()) {
      if (w_.page_index.count(w.getObjGen())) return;  // pages are matched by their order
      if (p.isIndirect()) {
        if (!matched_.emplace(w.getObjGen(), p.getObjGen()).second) return;
        map_.emplace(w.getObjGen(), p);
      }
    }
    if (w.isStream() && p.isStream()) {
      match(w.getDict(), p.getDict(), depth + 1);
    } else if (w.isDictionary() && p.isDictionary()) {
      for (const std::string& key : p.getKeys()) {
        if (std::find(std::begin(kUnmatchedKeys), std::end(kUnmatchedKeys), key) !=
            std::end(kUnmatchedKeys))
          continue;
        if (w.hasKey(key)) match(w.getKey(key), p.getKey(key), depth + 1);
      }
    } else if (w.isArray() && p.isArray()) {
      const int n = std::min(w.getArrayNItems(), p.getArrayNItems());
      for (int i = 0; i < n; ++i) match(w.getArrayItem(i), p.getArrayItem(i), depth + 1);
    }
  }

  Handle copy_direct(Handle v, int depth) {
    switch (v.getTypeCode()) {
      case ::ot_boolean: return Handle::newBool(v.getBoolValue());
      case ::ot_integer: return Handle::newInteger(v.getIntValue());
      case ::ot_real: return Handle::newReal(v.getRealValue());
      case ::ot_name: return Handle::newName(v.getName());
      case ::ot_string: return Handle::newString(v.getStringValue());
      case ::ot_array: {
        count_object();
        Handle out = Handle::newArray();
        for (Handle item : v.aitems()) out.appendItem(copy(item, depth + 1));
        return out;
      }
      case ::ot_dictionary: {
        count_object();
        Handle out = Handle::newDictionary();
        for (const std::string& key : v.getKeys()) {
          Handle value = copy(v.getKey(key), depth + 1);
          if (!value.isNull()) out.replaceKey(key, value);
        }
        return out;
      }
      default: return Handle::newNull();
    }
  }

  Handle copy_stream(Handle v, int depth) {
    Handle dict = v.getDict();
    if (Handle length = dict.getKey("/Length");
        length.isInteger() &&
        (length.getIntValue() < 0 ||
         stream_bytes_ + static_cast<uint64_t>(length.getIntValue()) > kMaxCopiedStreamBytes))
      throw PastBound();
    std::shared_ptr<Buffer> raw = v.getRawStreamData();
    stream_bytes_ += raw->getSize();
    if (stream_bytes_ > kMaxCopiedStreamBytes) throw PastBound();
    // The part holds the stream's dictionary; its bytes are written after
    // it.
    Handle made = add(Handle::newDictionary());
    map_.emplace(v.getObjGen(), made);
    Handle new_dict = Handle::newDictionary();
    for (const std::string& key : dict.getKeys())
      if (key != "/Length") {
        Handle value = copy(dict.getKey(key), depth + 1);
        if (!value.isNull()) new_dict.replaceKey(key, value);
      }
    new_dict.replaceKey("/Length", Handle::newInteger(static_cast<long long>(raw->getSize())));
    part_.replaceObject(made.getObjGen(), new_dict);
    stream_data_.emplace(
        made.getObjGen(),
        std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    return made;
  }

  bool kept(uint32_t element) const {
    const WholeDocument::StructureElement& e = w_.elements[element];
    return e.lo <= e.hi && e.lo <= hi_ && e.hi >= lo_;
  }

  bool matched(Handle v) const { return v.isIndirect() && map_.count(v.getObjGen()) > 0; }

  // The element with only the kids that lie in the part: marked content on
  // its pages, object references to what the part holds, and kept
  // elements.
  Handle copy_element(uint32_t element, int depth) {
    Handle whole_elem = w_.elements[element].object;
    Handle made = add(Handle::newDictionary());
    map_.emplace(whole_elem.getObjGen(), made);
    Handle out = Handle::newDictionary();
    for (const std::string& key : whole_elem.getKeys()) {
      if (key == "/K") continue;
      Handle value = copy(whole_elem.getKey(key), depth + 1);
      if (!value.isNull()) out.replaceKey(key, value);
    }
    using Kid = WholeDocument::StructureKid;
    Handle kids = Handle::newArray();
    for (const Kid& kid : w_.elements[element].kids) {
      switch (kid.kind) {
        case Kid::kMarkedContent:
          if (kid.page >= 0 && in_part(static_cast<uint64_t>(kid.page)))
            kids.appendItem(Handle::newInteger(kid.mcid));
          break;
        case Kid::kElement:
          if (kept(kid.element)) kids.appendItem(copy(w_.elements[kid.element].object, depth + 1));
          break;
        case Kid::kReference: {
          if (kid.page < 0 || !in_part(static_cast<uint64_t>(kid.page))) break;
          Handle r = kid.reference;
          if (r.getKey("/Type").isNameAndEquals("/OBJR") && !matched(r.getKey("/Obj"))) break;
          if (r.hasKey("/Stm") && !matched(r.getKey("/Stm"))) break;
          kids.appendItem(copy(r, depth + 1));
          break;
        }
      }
    }
    if (kids.getArrayNItems() == 1)
      out.replaceKey("/K", kids.getArrayItem(0));
    else if (kids.getArrayNItems() > 1)
      out.replaceKey("/K", kids);
    if (Handle id = whole_elem.getKey("/ID"); id.isString())
      ids_.emplace_back(id.getStringValue(), made);
    part_.replaceObject(made.getObjGen(), out);
    return made;
  }

  // The parent tree's entries for the part's pages and their annotations.
  std::map<long long, Handle> parent_tree_entries(const std::vector<uint64_t>& whole_pages) {
    std::map<long long, Handle> entries;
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

  WholeDocument& w_;
  QPDF& part_;
  int next_;
  std::map<QPDFObjGen, Handle> map_;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> matched_;
  std::set<uint64_t> in_part_;
  int64_t lo_ = INT64_MAX, hi_ = -1;
  std::vector<Handle> made_;
  std::map<QPDFObjGen, std::string> stream_data_;
  std::vector<std::pair<std::string, Handle>> ids_;
  size_t objects_ = 0, pairs_ = 0;
  uint64_t stream_bytes_ = 0;
};

// The kept items below `list` under `parent`, each a new object of the
// part.
struct OutlineWriter {
  WholeDocument& w;
  PartCopier& copier;
  std::vector<bool> keep;

  bool mark(size_t i) {
    bool any = w.items[i].page && copier.in_part(*w.items[i].page);
    for (size_t k : w.items[i].kids) any |= mark(k);
    return keep[i] = any;
  }

  struct Written {
    Handle first, last;
    int64_t count = 0, visible = 0;
  };
  Written write(const std::vector<size_t>& list, Handle parent) {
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
};

// The part's document given what it keeps: its information dictionary
// (`info`, a reference to it) and its catalog; false when the catalog stays
// as it is.
bool give_part_its_navigation(WholeDocument& w, QPDF& part, Handle root,
                              const std::vector<Handle>& part_pages,
                              const std::vector<uint64_t>& whole_pages, PartCopier& copier,
                              std::optional<std::string>& info) {
  // The part's named destinations, in the name tree's order.
  std::vector<uint32_t> destinations;
  for (uint64_t p : whole_pages)
    destinations.insert(destinations.end(), w.destinations_on[p].begin(),
                        w.destinations_on[p].end());
  std::sort(destinations.begin(), destinations.end());
  destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
  bool any_item = false;
  for (const auto& item : w.items) any_item |= item.page && copier.in_part(*item.page);
  const bool opens_here = w.open_page && copier.in_part(*w.open_page);
  const bool rewrites_catalog =
      !destinations.empty() || any_item || opens_here || !w.catalog.empty() || w.tagged;
  if (w.info.isInitialized()) {
    Handle copied = copier.copy(w.info);
    info = (copied.isIndirect() ? copied : copier.add(copied)).unparse();
  }
  if (!rewrites_catalog) return false;

  // What the part's pages draw with, found in the part, so the layers and
  // the structure tree name the part's own copies.
  if (w.tagged || std::any_of(w.catalog.begin(), w.catalog.end(),
                              [](const auto& e) { return e.first == "/OCProperties"; }))
    copier.match_pages(whole_pages, part_pages);

  // The part's own page mode stands unless the whole has one.
  for (const char* key : kKeptCatalogKeys)
    if (std::string_view(key) != "/PageMode") root.removeKey(key);
  root.removeKey("/OpenAction");
  root.removeKey("/Outlines");
  root.removeKey("/StructTreeRoot");
  bool whole_mode = false;
  for (const auto& [key, value] : w.catalog) {
    Handle copied = copier.copy(value);
    if (key == "/PageMode") whole_mode = true;
    if (!copied.isNull()) root.replaceKey(key, copied);
  }
  if (opens_here) root.replaceKey("/OpenAction", copier.destination(*w.open_page, w.open_dest));

  Handle leaf = Handle::newArray();
  for (uint32_t i : destinations) {
    const auto& d = w.destinations[i];
    leaf.appendItem(copier.copy(d.name));
    leaf.appendItem(copier.destination(d.page, d.dest));
  }
  if (leaf.getArrayNItems() > 0) {
    Handle tree = Handle::newDictionary();
    tree.replaceKey("/Names", leaf);
    Handle names = Handle::newDictionary();
    if (Handle old = root.getKey("/Names"); old.isDictionary())
      for (const std::string& key : old.getKeys())
        if (key != "/Dests") names.replaceKey(key, old.getKey(key));
    names.replaceKey("/Dests", copier.add(tree));
    root.replaceKey("/Names", names);
  }

  OutlineWriter writer{w, copier, std::vector<bool>(w.items.size(), false)};
  bool outline = false;
  for (size_t i : w.top) outline |= writer.mark(i);
  if (outline) {
    Handle outlines = copier.add(Handle::newDictionary());
    auto top = writer.write(w.top, outlines);
    Handle d = Handle::newDictionary();
    d.replaceKey("/Type", Handle::newName("/Outlines"));
    d.replaceKey("/First", top.first);
    d.replaceKey("/Last", top.last);
    d.replaceKey("/Count", Handle::newInteger(top.visible));
    part.replaceObject(outlines.getObjGen(), d);
    root.replaceKey("/Outlines", outlines);
    // The document's own page mode stands; without one, the part opens
    // with its bookmarks shown.
    if (!whole_mode) root.replaceKey("/PageMode", Handle::newName("/UseOutlines"));
  }

  if (w.tagged) {
    std::optional<Handle> tree;
    if (w.structure_root.isInitialized()) tree = copier.copy_structure_tree(whole_pages);
    if (tree) {
      root.replaceKey("/StructTreeRoot", *tree);
    } else if (Handle mark = root.getKey("/MarkInfo"); mark.isDictionary()) {
      // A part without the tree is not tagged, whatever the whole says.
      mark.removeKey("/Marked");
      if (mark.getKeys().empty()) root.removeKey("/MarkInfo");
    }
  }
  return true;
}

// The layers of several documents gathered into one /OCProperties, each
// document's given with the merged file's objects.
class MergedLayers {
 public:
  void add(Handle properties) {
    if (!properties.isDictionary()) return;
    Handle ocgs = properties.getKey("/OCGs");
    Handle d = properties.getKey("/D");
    if (!d.isDictionary()) d = Handle::newDictionary();
    if (!config_.isInitialized()) config_ = d;
    const std::vector<Handle> listed = items(ocgs);
    for (Handle ocg : listed) ocgs_.add(ocg);
    // What is off by default: with the base state off, every layer not
    // listed as on; the merged file's base state is on.
    Set on;
    for (Handle ocg : items(d.getKey("/ON"))) on.add(ocg);
    if (d.getKey("/BaseState").isNameAndEquals("/OFF")) {
      for (Handle ocg : listed)
        if (!on.holds(ocg)) off_.add(ocg);
    } else {
      for (Handle ocg : items(d.getKey("/OFF"))) off_.add(ocg);
    }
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

  Handle properties() const {
    Handle config = config_;
    Handle d = Handle::newDictionary();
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
    out.replaceKey("/OCGs", Handle::newArray(ocgs_.list));
    out.replaceKey("/D", d);
    return out;
  }

 private:
  static std::vector<Handle> items(Handle array) {
    return array.isArray() ? array.getArrayAsVector() : std::vector<Handle>{};
  }
  // Layers (objects) in the order first added, each once.
  struct Set {
    std::vector<Handle> list;
    std::set<QPDFObjGen> seen;
    void add(Handle v) {
      if (v.isIndirect() && seen.insert(v.getObjGen()).second) list.push_back(v);
    }
    bool holds(Handle v) const { return v.isIndirect() && seen.count(v.getObjGen()) > 0; }
  };
  static void put(Handle d, const char* key, const std::vector<Handle>& list) {
    if (!list.empty()) d.replaceKey(key, Handle::newArray(list));
  }

  Handle config_;
  Set ocgs_, on_, off_, locked_;
  std::vector<Handle> order_, rbgroups_, as_;
  bool has_order_ = false;
};

// The copied objects as the update writes them, in qpdf's text; new_size
// grows above their numbers.
void add_update_objects(const std::vector<Handle>& made,
                        const std::map<QPDFObjGen, std::string>& stream_data,
                        std::vector<PdfUpdateObject>& objects, uint64_t& new_size) {
  for (Handle h : made) {
    const QPDFObjGen og = h.getObjGen();
    new_size = std::max<uint64_t>(new_size, static_cast<uint64_t>(og.getObj()) + 1);
    std::string body;
    if (auto data = stream_data.find(og); data != stream_data.end())
      body = h.unparseResolved() + "\nstream\n" + data->second + "\nendstream";
    else
      body = h.unparseResolved();
    objects.push_back(
        {static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()), std::move(body)});
  }
}

}  // namespace

DocumentNavigation read_document_navigation(const std::filesystem::path& pdf) {
  std::string why;
  auto bytes = std::make_unique<MappedFile>(pdf);
  std::unique_ptr<QPDF> opened = bytes->open(pdf, &why);
  if (!opened) {
    util::append_log("拆分：讀不到全份的書籤與目錄：" + why);
    return {};
  }
  auto whole = std::make_shared<WholeDocument>();
  try {
    read_whole(*whole, *opened);
  } catch (const std::exception& e) {
    util::append_log(std::string("拆分：讀不到全份的書籤與目錄：") + e.what());
    return {};
  }
  if (!whole->keeps_anything()) return {};
  whole->bytes = std::move(bytes);
  whole->pdf = std::move(opened);
  return {whole};
}

util::Status add_part_navigation(const std::filesystem::path& part, const DocumentNavigation& nav,
                                 const std::vector<uint64_t>& whole_pages) {
  if (nav.empty()) return util::Ok{};
  WholeDocument& w = *nav.whole;
  for (uint64_t p : whole_pages)
    if (p >= w.pages.size()) return util::Ok{};
  std::optional<FileToUpdate> file = open_to_update(part, "拆分：這一份讀不到，不加書籤：");
  if (!file) return util::Ok{};
  util::UniqueFd& fd = file->fd;
  std::unique_ptr<QPDF>& pdf = file->pdf;
  const std::optional<PdfFileTail> tail = file->tail;
  std::vector<PdfUpdateObject> objects;
  std::optional<std::string> info;
  uint64_t new_size = 0;
  try {
    // An update of plain objects cannot go into an encrypted file.
    if (pdf->isEncrypted()) return util::Ok{};
    const std::vector<Handle> part_pages = pdf->getAllPages();
    if (part_pages.size() != whole_pages.size()) return util::Ok{};
    // Pages the update names must be objects of the file, not copies qpdf
    // made of a page listed twice.
    const auto xref = pdf->getXRefTable();
    for (const Handle& page : part_pages)
      if (!xref.count(page.getObjGen())) return util::Ok{};
    Handle root = pdf->getRoot();
    if (!root.isIndirect()) return util::Ok{};

    const auto size_text = pdf_dictionary_entry(tail->trailer, "Size");
    new_size = size_text ? std::strtoull(size_text->c_str(), nullptr, 10) : 0;
    if (new_size == 0 || xref.empty()) return util::Ok{};
    new_size =
        std::max<uint64_t>(new_size, static_cast<uint64_t>(xref.rbegin()->first.getObj()) + 1);
    if (new_size >= INT_MAX) return util::Ok{};

    bool catalog_changed = false;
    std::vector<Handle> made;
    std::map<QPDFObjGen, std::string> stream_data;
    {
      std::lock_guard lock(w.mutex);
      PartCopier copier(w, *pdf, whole_pages, part_pages, static_cast<int>(new_size));
      catalog_changed =
          give_part_its_navigation(w, *pdf, root, part_pages, whole_pages, copier, info);
      made = copier.made();
      stream_data = copier.stream_data();
    }
    if (!catalog_changed && !info) return util::Ok{};
    add_update_objects(made, stream_data, objects, new_size);
    if (catalog_changed)
      objects.push_back({static_cast<uint64_t>(root.getObjectID()),
                         static_cast<uint64_t>(root.getGeneration()), root.unparseResolved()});
  } catch (const std::exception& e) {
    util::append_log(std::string("拆分：這一份不加書籤：") + e.what());
    return util::Ok{};
  }
  pdf.reset();
  return append_pdf_update(fd.get(), *tail, objects, new_size, info);
}

util::Status add_merged_layers(const std::filesystem::path& merged,
                               const std::vector<MergedSource>& sources) {
  // The later sources' catalogs come first: without layers among them,
  // nothing more is read.
  struct Layered {
    std::unique_ptr<MappedFile> bytes;  // outlives pdf
    std::unique_ptr<QPDF> pdf;
    Handle properties;
    const MergedSource* source = nullptr;
  };
  std::vector<Layered> layered;
  for (const MergedSource& s : sources) {
    if (s.pages.empty() || s.pages.size() != s.positions.size()) continue;
    Layered l;
    l.bytes = std::make_unique<MappedFile>(s.path);
    std::string why;
    l.pdf = l.bytes->open(s.path, &why);
    if (!l.pdf) continue;
    try {
      l.properties = l.pdf->getRoot().getKey("/OCProperties");
      if (!l.properties.isDictionary()) continue;
    } catch (const std::exception&) {
      continue;
    }
    l.source = &s;
    layered.push_back(std::move(l));
  }
  if (layered.empty()) return util::Ok{};

  std::optional<FileToUpdate> file = open_to_update(merged, "合併：讀不到合併的檔案，不加圖層：");
  if (!file) return util::Ok{};
  util::UniqueFd& fd = file->fd;
  std::unique_ptr<QPDF>& pdf = file->pdf;
  const std::optional<PdfFileTail> tail = file->tail;
  std::vector<PdfUpdateObject> objects;
  uint64_t new_size = 0;
  try {
    if (pdf->isEncrypted()) return util::Ok{};
    Handle root = pdf->getRoot();
    if (!root.isIndirect()) return util::Ok{};
    const std::vector<Handle> merged_pages = pdf->getAllPages();
    const auto xref = pdf->getXRefTable();
    const auto size_text = pdf_dictionary_entry(tail->trailer, "Size");
    new_size = size_text ? std::strtoull(size_text->c_str(), nullptr, 10) : 0;
    if (new_size == 0 || xref.empty()) return util::Ok{};
    new_size =
        std::max<uint64_t>(new_size, static_cast<uint64_t>(xref.rbegin()->first.getObj()) + 1);
    if (new_size >= INT_MAX) return util::Ok{};

    MergedLayers gathered;
    gathered.add(root.getKey("/OCProperties"));
    int next = static_cast<int>(new_size);
    bool any = false;
    for (Layered& l : layered) {
      const MergedSource& s = *l.source;
      WholeDocument w;
      w.pages = l.pdf->getAllPages();
      for (size_t i = 0; i < w.pages.size(); ++i)
        w.page_index.emplace(w.pages[i].getObjGen(), static_cast<uint64_t>(i));
      std::vector<Handle> part_pages;
      bool fits = true;
      for (size_t i = 0; i < s.pages.size() && fits; ++i) {
        fits = s.pages[i] < w.pages.size() && s.positions[i] < merged_pages.size();
        if (fits) part_pages.push_back(merged_pages[s.positions[i]]);
      }
      if (!fits) continue;
      try {
        PartCopier copier(w, *pdf, s.pages, part_pages, next);
        copier.match_pages(s.pages, part_pages);
        Handle copied = copier.copy(l.properties);
        gathered.add(copied);
        add_update_objects(copier.made(), copier.stream_data(), objects, new_size);
        next = copier.next_number();
        any = true;
      } catch (const PastBound&) {
        util::append_log("合併：" + s.path.filename().string() + " 的圖層過大，不帶圖層");
      }
    }
    if (!any) return util::Ok{};
    root.replaceKey("/OCProperties", gathered.properties());
    objects.push_back({static_cast<uint64_t>(root.getObjectID()),
                       static_cast<uint64_t>(root.getGeneration()), root.unparseResolved()});
  } catch (const std::exception& e) {
    util::append_log(std::string("合併：不加圖層：") + e.what());
    return util::Ok{};
  }
  pdf.reset();
  layered.clear();
  return append_pdf_update(fd.get(), *tail, objects, new_size);
}

}  // namespace engine
