#include "engine/navigation/merged_navigation.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/navigation/merged_layers.h"
#include "engine/navigation/merged_links.h"
#include "engine/navigation/part_copier.h"
#include "engine/navigation/whole_document.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "pdfium/pdfium_api.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// A source as read for the merge: what its catalog holds.
struct OpenedSource {
  std::unique_ptr<MappedFile> bytes;  // outlives pdf
  std::unique_ptr<QPDF> pdf;
  const MergedSource* source = nullptr;
  Handle layers;  // /OCProperties
  Handle tree;    // /StructTreeRoot
  bool outline = false;
  bool claims_tagged = false;  // /MarkInfo /Marked true
  bool names = false;          // named destinations, in either form

  bool carries() { return layers.isDictionary() || tree.isDictionary() || outline; }
};

std::optional<OpenedSource> open_source(const MergedSource& s) {
  OpenedSource o;
  o.source = &s;
  o.bytes = std::make_unique<MappedFile>(s.path);
  std::string why;
  o.pdf = o.bytes->open(s.path, &why);
  if (!o.pdf) return std::nullopt;
  try {
    Handle root = o.pdf->getRoot();
    o.layers = root.getKey("/OCProperties");
    o.tree = root.getKey("/StructTreeRoot");
    Handle outlines = root.getKey("/Outlines");
    o.outline = outlines.isDictionary() && outlines.getKey("/First").isDictionary();
    Handle mark = root.getKey("/MarkInfo");
    o.claims_tagged = mark.isDictionary() && mark.getKey("/Marked").isBool() &&
                      mark.getKey("/Marked").getBoolValue();
    o.names = has_named_destinations(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return o;
}

std::string log_prefix(const MergedSource& s) {
  const std::string& doc = pdfium::DocumentLogName::current();
  return "合併" + (doc.empty() ? std::string() : "「" + doc + "」") + "：" + s.label;
}

std::vector<Handle> kids_of(Handle k) {
  if (k.isArray()) return k.getArrayAsVector();
  if (k.isNull()) return {};
  return {k};
}

// The merged outline: the first file's items, then each later file's.
struct OutlineJoin {
  Handle root;  // the outline root, once there is one
  Handle last;  // the last top-level item so far
  bool root_made = false, last_made = false;
  int64_t visible = 0;
  std::vector<Handle> changed;  // objects of the file changed

  explicit OutlineJoin(QPDF& merged) {
    Handle outlines = merged.getRoot().getKey("/Outlines");
    if (!outlines.isIndirect() || !outlines.isDictionary()) return;
    root = outlines;
    std::set<QPDFObjGen> seen;
    auto top = outline_siblings(root.getKey("/First"), seen, kMaxOutlineItems);
    if (!top.empty()) last = top.back();
    if (Handle count = root.getKey("/Count"); count.isInteger() && count.getIntValue() > 0)
      visible = count.getIntValue();
  }

  // The root, made by `copier` when the file has none.
  Handle parent(PartCopier& copier) {
    if (!root.isInitialized()) {
      root = copier.add(Handle::newDictionary());
      root.replaceKey("/Type", Handle::newName("/Outlines"));
      root_made = true;
    }
    return root;
  }

  void append(OutlineWriter::Written w) {
    if (w.count == 0) return;
    if (last.isInitialized() && last.isDictionary()) {
      last.replaceKey("/Next", w.first);
      w.first.replaceKey("/Prev", last);
      if (!last_made) changed.push_back(last);
    } else {
      root.replaceKey("/First", w.first);
    }
    last = w.last;
    last_made = true;
    visible += w.visible;
  }

  // Answers whether the catalog changes.
  bool finish(Handle catalog) {
    if (!root.isInitialized() || !last.isInitialized()) return false;
    root.replaceKey("/Last", last);
    root.replaceKey("/Count", Handle::newInteger(visible));
    if (!root_made) changed.push_back(root);
    catalog.replaceKey("/Outlines", root);
    if (!catalog.hasKey("/PageMode"))
      catalog.replaceKey("/PageMode", Handle::newName("/UseOutlines"));
    return true;
  }
};

// The merged structure tree: the first file's root with the later files'
// elements and parent-tree entries added, renumbered after the first's.
struct StructureJoin {
  Handle root;  // an indirect dictionary, once there is one
  bool root_made = false;
  std::vector<Handle> kids;
  std::map<long long, Handle> parent_tree;
  std::vector<std::pair<std::string, Handle>> ids;
  long long next_key = 0;
  Handle role_map = Handle::newDictionary(), class_map = Handle::newDictionary();
  bool joined = false;  // a later file's tree was added
  std::set<QPDFObjGen> renumbered;
  std::vector<Handle> changed;  // pages and annotations renumbered

  // False when the first file's tree cannot take others.
  bool read(QPDF& merged) {
    Handle tree = merged.getRoot().getKey("/StructTreeRoot");
    if (tree.isNull()) return true;
    if (!tree.isIndirect() || !tree.isDictionary()) return false;
    root = tree;
    kids = kids_of(tree.getKey("/K"));
    if (Handle pt = tree.getKey("/ParentTree"); pt.isDictionary())
      for (const auto& [key, value] : QPDFNumberTreeObjectHelper(pt, merged)) {
        if (parent_tree.size() >= kMaxParentTreeEntries) return false;
        parent_tree.emplace(key, value);
        next_key = std::max(next_key, key + 1);
      }
    if (Handle next = tree.getKey("/ParentTreeNextKey"); next.isInteger())
      next_key = std::max(next_key, next.getIntValue());
    if (Handle id = tree.getKey("/IDTree"); id.isDictionary())
      for (const auto& [key, value] : QPDFNameTreeObjectHelper(id, merged))
        ids.emplace_back(key, value);
    if (Handle m = tree.getKey("/RoleMap"); m.isDictionary()) role_map = m.shallowCopy();
    if (Handle m = tree.getKey("/ClassMap"); m.isDictionary()) class_map = m.shallowCopy();
    return true;
  }

  Handle parent(PartCopier& copier) {
    if (!root.isInitialized()) {
      root = copier.add(Handle::newDictionary());
      root_made = true;
    }
    return root;
  }

  // A page's or annotation's key into the parent tree, renumbered (or
  // dropped when the source's tree has no entry for it).
  void renumber(Handle object, const char* key, const std::map<long long, long long>& keys) {
    if (!object.isIndirect() || !object.isDictionary() ||
        !renumbered.insert(object.getObjGen()).second)
      return;
    Handle old = object.getKey(key);
    if (!old.isInteger()) return;
    if (auto found = keys.find(old.getIntValue()); found != keys.end())
      object.replaceKey(key, Handle::newInteger(found->second));
    else
      object.removeKey(key);
    changed.push_back(object);
  }

  void add(PartCopier& copier, WholeDocument& w, const std::vector<uint64_t>& pages,
           const std::vector<Handle>& merged_pages) {
    PartCopier::Structure s = copier.copy_structure(pages, root);
    if (parent_tree.size() + s.parent_tree.size() > kMaxParentTreeEntries) throw PastBound();
    std::vector<std::pair<Handle, std::pair<std::string, Handle>>> maps;
    for (const char* map : {"/RoleMap", "/ClassMap"})
      if (Handle from = w.structure_root.getKey(map); from.isDictionary()) {
        Handle into = std::string_view(map) == "/RoleMap" ? role_map : class_map;
        for (const std::string& key : from.getKeys())
          if (!into.hasKey(key)) maps.push_back({into, {key, copier.copy(from.getKey(key))}});
      }
    // Nothing past here fails: the join takes the file's tree whole.
    for (auto& [into, entry] : maps)
      if (!into.hasKey(entry.first)) into.replaceKey(entry.first, entry.second);
    std::map<long long, long long> keys;
    for (const auto& [key, value] : s.parent_tree) {
      keys.emplace(key, next_key);
      parent_tree.emplace(next_key++, value);
    }
    kids.insert(kids.end(), s.kids.begin(), s.kids.end());
    ids.insert(ids.end(), s.ids.begin(), s.ids.end());
    for (Handle page : merged_pages) {
      renumber(page, "/StructParents", keys);
      if (Handle annots = page.getKey("/Annots"); annots.isArray())
        for (Handle annot : annots.aitems()) renumber(annot, "/StructParent", keys);
    }
    joined = true;
  }

  // The root as joined; new objects by `make`.
  template <typename Make>
  void finish(Handle catalog, Make make) {
    Handle out = Handle::newDictionary();
    if (!root_made)
      for (const std::string& key : root.getKeys()) out.replaceKey(key, root.getKey(key));
    out.replaceKey("/Type", Handle::newName("/StructTreeRoot"));
    out.replaceKey("/K", Handle::newArray(kids));
    out.replaceKey("/ParentTree", make(number_tree_leaf(parent_tree)));
    out.replaceKey("/ParentTreeNextKey", Handle::newInteger(next_key));
    out.removeKey("/IDTree");
    if (!ids.empty()) out.replaceKey("/IDTree", make(name_tree_leaf(ids)));
    out.removeKey("/RoleMap");
    out.removeKey("/ClassMap");
    if (!role_map.getKeys().empty()) out.replaceKey("/RoleMap", role_map);
    if (!class_map.getKeys().empty()) out.replaceKey("/ClassMap", class_map);
    root.getOwningQPDF()->replaceObject(root.getObjGen(), out);
    if (!root_made) changed.push_back(root);
    catalog.replaceKey("/StructTreeRoot", root);
  }
};

// A merged file not tagged throughout does not claim to be.
bool withdraw_tagged_claim(Handle catalog) {
  Handle mark = catalog.getKey("/MarkInfo");
  if (!mark.isDictionary() || !mark.hasKey("/Marked")) return false;
  Handle direct = mark.isIndirect() ? mark.shallowCopy() : mark;
  direct.removeKey("/Marked");
  if (direct.getKeys().empty())
    catalog.removeKey("/MarkInfo");
  else
    catalog.replaceKey("/MarkInfo", direct);
  return true;
}

// What is carried from which sources: a merge carries everything from the
// later sources (the first one's catalog is the file's own); a file whose
// pages PDFium or qpdf copied in carries only its sources' layers, from
// every source.
struct Carried {
  bool layers_only = false;
  bool first_is_own = true;
};

// The sources read for a carry: those with something to carry, and what
// they say of the merged file's tags.
struct CarriedSources {
  std::vector<OpenedSource> opened;
  bool all_tagged = true;      // every source has a structure tree
  bool claims_tagged = false;  // the first source says it is tagged

  // Nothing to carry, and no claim of tags to withdraw.
  bool nothing_to_do() const { return opened.empty() && (all_tagged || !claims_tagged); }
};

// `links` hears the later sources whose links by name are to be made
// explicit.
CarriedSources read_sources(const std::vector<MergedSource>& sources, const Carried& carried,
                            std::vector<size_t>* links) {
  CarriedSources read;
  bool first_names = false;
  for (size_t k = 0; k < sources.size(); ++k) {
    const MergedSource& s = sources[k];
    if (s.pages.empty() || s.pages.size() != s.positions.size()) continue;
    std::optional<OpenedSource> o = open_source(s);
    if (o && carried.layers_only) {
      o->tree = Handle();
      o->outline = false;
    }
    read.all_tagged = read.all_tagged && o && o->tree.isDictionary();
    if (k == 0 && o) {
      read.claims_tagged = o->claims_tagged;
      first_names = o->names;
    }
    // A later file's links by name go by the first file's names in the
    // merged file: where either file has names, they are made explicit.
    if (k > 0 && o && links && (o->names || first_names)) links->push_back(k);
    if ((k > 0 || !carried.first_is_own) && o && o->carries()) read.opened.push_back(std::move(*o));
  }
  // Only a merge speaks for the file's tags.
  if (carried.layers_only) read.all_tagged = true;
  return read;
}

// The sources' layers, outlines and structure trees joined into the merged
// file's catalog: carry() each source, then finish() and write().
class CatalogJoin {
 public:
  CatalogJoin(QPDF& pdf, Handle root, const Carried& carried, bool all_tagged, uint64_t new_size)
      : pdf_(pdf),
        root_(root),
        merged_pages_(pdf.getAllPages()),
        layers_(layers_of(root)),
        outline_(pdf),
        joinable_(!carried.layers_only && structure_.read(pdf)),
        all_tagged_(all_tagged && joinable_),
        next_(static_cast<int>(new_size)) {}

  void carry(OpenedSource& o) {
    const MergedSource& s = *o.source;
    WholeDocument w;
    read_pages(w, *o.pdf);
    std::optional<std::vector<Handle>> part_pages = pages_in_merged(s, w);
    if (!part_pages) {
      all_tagged_ = false;
      return;
    }
    PartCopier copier(w, pdf_, s.pages, *part_pages, next_);
    if (o.layers.isDictionary())
      any_layers_ |= carry_layers(copier, o.layers, s.pages, *part_pages, layers_, log_prefix(s));
    if (o.outline) add_outline(copier, w, o);
    if (o.tree.isDictionary() && joinable_) add_structure(copier, w, o, *part_pages);
    made_.insert(made_.end(), copier.made().begin(), copier.made().end());
    stream_data_.insert(copier.stream_data().begin(), copier.stream_data().end());
    next_ = copier.next_number();
  }

  // Answers whether the catalog changed.
  bool finish() {
    bool catalog_changed = false;
    if (any_layers_) {
      root_.replaceKey("/OCProperties", layers_.properties());
      catalog_changed = true;
    }
    catalog_changed |= outline_.finish(root_);
    if (structure_.joined) {
      structure_.finish(root_, [&](Handle direct) {
        const QPDFObjGen og(next_++, 0);
        pdf_.replaceObject(og, direct);
        Handle h = pdf_.getObject(og);
        made_.push_back(h);
        return h;
      });
      catalog_changed = true;
    }
    if (!all_tagged_) catalog_changed |= withdraw_tagged_claim(root_);
    return catalog_changed;
  }

  // The objects made and changed, the catalog last.
  void write(std::vector<PdfUpdateObject>& objects, uint64_t& new_size) const {
    add_update_objects(made_, stream_data_, objects, new_size);
    std::set<QPDFObjGen> written;
    for (const auto* list : {&outline_.changed, &structure_.changed})
      for (Handle h : *list)
        if (written.insert(h.getObjGen()).second) objects.push_back(update_object(h));
    objects.push_back(update_object(root_));
  }

 private:
  static MergedLayers layers_of(Handle catalog) {
    MergedLayers layers;
    layers.add(catalog.getKey("/OCProperties"));
    return layers;
  }

  // The merged file's pages that the source's pages became, or nullopt when
  // a page is out of either file's range.
  std::optional<std::vector<Handle>> pages_in_merged(const MergedSource& s,
                                                     const WholeDocument& w) const {
    std::vector<Handle> part_pages;
    for (size_t i = 0; i < s.pages.size(); ++i) {
      if (s.pages[i] >= w.pages.size() || s.positions[i] >= merged_pages_.size())
        return std::nullopt;
      part_pages.push_back(merged_pages_[s.positions[i]]);
    }
    return part_pages;
  }

  void add_outline(PartCopier& copier, WholeDocument& w, const OpenedSource& o) {
    const PartCopier::Mark before = copier.mark();
    try {
      read_outline(w, *o.pdf);
      OutlineWriter writer(w, copier);
      bool any = false;
      for (size_t i : w.top) any |= writer.mark(i);
      if (any) outline_.append(writer.write(w.top, outline_.parent(copier)));
    } catch (const PastBound&) {
      copier.roll_back(before);
      util::append_log(log_prefix(*o.source) + "的書籤過多，不帶書籤");
    }
  }

  void add_structure(PartCopier& copier, WholeDocument& w, const OpenedSource& o,
                     const std::vector<Handle>& part_pages) {
    const MergedSource& s = *o.source;
    read_structure_tree(w, o.tree);
    const PartCopier::Mark before = copier.mark();
    const bool had_root = structure_.root.isInitialized();
    try {
      if (!w.structure_root.isInitialized()) throw PastBound();
      copier.match_pages(s.pages, part_pages);
      structure_.parent(copier);
      structure_.add(copier, w, s.pages, part_pages);
    } catch (const PastBound&) {
      copier.roll_back(before);
      if (!had_root) {
        structure_.root = Handle();
        structure_.root_made = false;
      }
      all_tagged_ = false;
      util::append_log(log_prefix(s) + "的結構樹過大，不帶結構樹，合併的檔案不再標示為已加標籤");
    }
  }

  QPDF& pdf_;
  Handle root_;  // the merged file's catalog
  const std::vector<Handle> merged_pages_;
  MergedLayers layers_;
  OutlineJoin outline_;
  StructureJoin structure_;
  const bool joinable_;  // the merged file's tree can take the sources'
  bool all_tagged_;
  int next_;  // the next object number to make
  bool any_layers_ = false;
  std::vector<Handle> made_;
  std::map<QPDFObjGen, std::string> stream_data_;
};

util::Status add_carried(const std::filesystem::path& merged,
                         const std::vector<MergedSource>& sources, const Carried& carried,
                         std::vector<size_t>* links = nullptr) {
  // The sources' catalogs come first: without anything to carry, nothing
  // more is read.
  CarriedSources read = read_sources(sources, carried, links);
  if (read.nothing_to_do()) return util::Ok{};

  std::optional<FileToUpdate> file =
      open_to_update(merged, "合併：讀不到合併的檔案，不加書籤與圖層：");
  if (!file) return util::Ok{};
  std::unique_ptr<QPDF>& pdf = file->pdf;
  std::vector<PdfUpdateObject> objects;
  uint64_t new_size = file->first_new;
  try {
    CatalogJoin join(*pdf, file->root, carried, read.all_tagged, new_size);
    for (OpenedSource& o : read.opened) join.carry(o);
    if (!join.finish()) return util::Ok{};
    join.write(objects, new_size);
  } catch (const std::exception& e) {
    util::append_log(std::string("合併：不加書籤與圖層：") + e.what());
    return util::Ok{};
  }
  pdf.reset();
  read.opened.clear();
  return append_pdf_update(file->fd.get(), file->tail, objects, new_size);
}

}  // namespace

util::Status add_merged_navigation(const std::filesystem::path& merged,
                                   const std::vector<MergedSource>& sources) {
  // The links come in an update of their own, which reads the file as the
  // first left it (structure numbers renumbered).
  std::vector<size_t> links;
  if (auto carried = add_carried(merged, sources, Carried{}, &links); !carried) return carried;
  return make_named_links_explicit(merged, sources, links);
}

util::Status carry_source_layers(const std::filesystem::path& merged,
                                 const std::vector<MergedSource>& sources) {
  return add_carried(merged, sources, Carried{true, false});
}

}  // namespace engine
