#include "engine/merged_navigation.h"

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

#include "engine/merged_layers.h"
#include "engine/merged_links.h"
#include "engine/part_copier.h"
#include "engine/pdf_update.h"
#include "engine/update_target.h"
#include "engine/whole_document.h"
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

// `links` hears the later sources whose links by name are to be made
// explicit.
util::Status add_carried(const std::filesystem::path& merged,
                         const std::vector<MergedSource>& sources, const Carried& carried,
                         std::vector<size_t>* links = nullptr) {
  // The sources' catalogs come first: without anything to carry, nothing
  // more is read.
  std::vector<OpenedSource> opened;
  bool all_tagged = true, claims_tagged = false, first_names = false;
  for (size_t k = 0; k < sources.size(); ++k) {
    const MergedSource& s = sources[k];
    if (s.pages.empty() || s.pages.size() != s.positions.size()) continue;
    std::optional<OpenedSource> o = open_source(s);
    if (o && carried.layers_only) {
      o->tree = Handle();
      o->outline = false;
    }
    all_tagged = all_tagged && o && o->tree.isDictionary();
    if (k == 0 && o) {
      claims_tagged = o->claims_tagged;
      first_names = o->names;
    }
    // A later file's links by name go by the first file's names in the
    // merged file: where either file has names, they are made explicit.
    if (k > 0 && o && links && (o->names || first_names)) links->push_back(k);
    if ((k > 0 || !carried.first_is_own) && o && o->carries()) opened.push_back(std::move(*o));
  }
  // Only a merge speaks for the file's tags.
  if (carried.layers_only) all_tagged = true;
  if (opened.empty() && (all_tagged || !claims_tagged)) return util::Ok{};

  std::optional<FileToUpdate> file =
      open_to_update(merged, "合併：讀不到合併的檔案，不加書籤與圖層：");
  if (!file) return util::Ok{};
  std::unique_ptr<QPDF>& pdf = file->pdf;
  std::vector<PdfUpdateObject> objects;
  uint64_t new_size = file->first_new;
  try {
    Handle root = file->root;
    const std::vector<Handle> merged_pages = pdf->getAllPages();
    MergedLayers layers;
    layers.add(root.getKey("/OCProperties"));
    OutlineJoin outline(*pdf);
    StructureJoin structure;
    const bool joinable = !carried.layers_only && structure.read(*pdf);
    all_tagged = all_tagged && joinable;
    int next = static_cast<int>(new_size);
    bool any_layers = false;
    std::vector<Handle> made;
    std::map<QPDFObjGen, std::string> stream_data;
    for (OpenedSource& o : opened) {
      const MergedSource& s = *o.source;
      WholeDocument w;
      read_pages(w, *o.pdf);
      std::vector<Handle> part_pages;
      bool fits = true;
      for (size_t i = 0; i < s.pages.size() && fits; ++i) {
        fits = s.pages[i] < w.pages.size() && s.positions[i] < merged_pages.size();
        if (fits) part_pages.push_back(merged_pages[s.positions[i]]);
      }
      if (!fits) {
        all_tagged = false;
        continue;
      }
      PartCopier copier(w, *pdf, s.pages, part_pages, next);
      if (o.layers.isDictionary())
        any_layers |= carry_layers(copier, o.layers, s.pages, part_pages, layers, log_prefix(s));
      if (o.outline) {
        const PartCopier::Mark before = copier.mark();
        try {
          read_outline(w, *o.pdf);
          OutlineWriter writer(w, copier);
          bool any = false;
          for (size_t i : w.top) any |= writer.mark(i);
          if (any) outline.append(writer.write(w.top, outline.parent(copier)));
        } catch (const PastBound&) {
          copier.roll_back(before);
          util::append_log(log_prefix(s) + "的書籤過多，不帶書籤");
        }
      }
      if (o.tree.isDictionary() && joinable) {
        read_structure_tree(w, o.tree);
        const PartCopier::Mark before = copier.mark();
        const bool had_root = structure.root.isInitialized();
        try {
          if (!w.structure_root.isInitialized()) throw PastBound();
          copier.match_pages(s.pages, part_pages);
          structure.parent(copier);
          structure.add(copier, w, s.pages, part_pages);
        } catch (const PastBound&) {
          copier.roll_back(before);
          if (!had_root) {
            structure.root = Handle();
            structure.root_made = false;
          }
          all_tagged = false;
          util::append_log(log_prefix(s) +
                           "的結構樹過大，不帶結構樹，合併的檔案不再標示為已加標籤");
        }
      }
      made.insert(made.end(), copier.made().begin(), copier.made().end());
      stream_data.insert(copier.stream_data().begin(), copier.stream_data().end());
      next = copier.next_number();
    }
    bool catalog_changed = false;
    if (any_layers) {
      root.replaceKey("/OCProperties", layers.properties());
      catalog_changed = true;
    }
    catalog_changed |= outline.finish(root);
    if (structure.joined) {
      structure.finish(root, [&](Handle direct) {
        const QPDFObjGen og(next++, 0);
        pdf->replaceObject(og, direct);
        Handle h = pdf->getObject(og);
        made.push_back(h);
        return h;
      });
      catalog_changed = true;
    }
    if (!all_tagged) catalog_changed |= withdraw_tagged_claim(root);
    if (!catalog_changed) return util::Ok{};
    add_update_objects(made, stream_data, objects, new_size);
    std::set<QPDFObjGen> written;
    for (const auto* list : {&outline.changed, &structure.changed})
      for (Handle h : *list)
        if (written.insert(h.getObjGen()).second) objects.push_back(update_object(h));
    objects.push_back(update_object(root));
  } catch (const std::exception& e) {
    util::append_log(std::string("合併：不加書籤與圖層：") + e.what());
    return util::Ok{};
  }
  pdf.reset();
  opened.clear();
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

util::Status add_merged_layers(const std::filesystem::path& merged,
                               const std::vector<MergedSource>& sources) {
  return add_carried(merged, sources, Carried{true, false});
}

}  // namespace engine
