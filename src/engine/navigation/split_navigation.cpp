#include "engine/navigation/split_navigation.h"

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
#include <string>
#include <string_view>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/navigation/part_copier.h"
#include "engine/navigation/whole_document.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// The part's named destinations, by the whole's index, in the whole's order.
std::vector<uint32_t> part_destinations(const WholeDocument& w,
                                        const std::vector<uint64_t>& whole_pages) {
  std::vector<uint32_t> destinations;
  for (uint64_t p : whole_pages)
    destinations.insert(destinations.end(), w.destinations_on[p].begin(),
                        w.destinations_on[p].end());
  std::sort(destinations.begin(), destinations.end());
  destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
  return destinations;
}

// The part's named destinations in the forms the whole has them: a name
// tree of one leaf for the keys that are strings, a /Dests dictionary for
// those that are names.
void give_part_its_destinations(WholeDocument& w, PartCopier& copier, Handle root,
                                const std::vector<uint32_t>& destinations) {
  Handle leaf = Handle::newArray();
  Handle by_name = Handle::newDictionary();
  for (uint32_t i : destinations) {
    const auto& d = w.destinations[i];
    if (d.by_name) {
      by_name.replaceKey(Handle(d.name).getName(), copier.destination(d.page, d.dest));
    } else {
      leaf.appendItem(copier.copy(d.name));
      leaf.appendItem(copier.destination(d.page, d.dest));
    }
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
  if (!by_name.getKeys().empty()) root.replaceKey("/Dests", copier.add(by_name));
}

// The part's document given what it keeps: its information dictionary
// (`info`, a reference to it) and its catalog; false when the catalog stays
// as it is.
bool give_part_its_navigation(WholeDocument& w, QPDF& part, Handle root,
                              const std::vector<Handle>& part_pages,
                              const std::vector<uint64_t>& whole_pages, PartCopier& copier,
                              std::optional<std::string>& info) {
  const std::vector<uint32_t> destinations = part_destinations(w, whole_pages);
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
  root.removeKey("/Dests");
  bool whole_mode = false;
  for (const auto& [key, value] : w.catalog) {
    Handle copied = copier.copy(value);
    if (key == "/PageMode") whole_mode = true;
    if (!copied.isNull()) root.replaceKey(key, copied);
  }
  if (opens_here) root.replaceKey("/OpenAction", copier.destination(*w.open_page, w.open_dest));
  give_part_its_destinations(w, copier, root, destinations);

  OutlineWriter writer(w, copier);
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
  std::unique_ptr<QPDF>& pdf = file->pdf;
  std::vector<PdfUpdateObject> objects;
  std::optional<std::string> info;
  uint64_t new_size = file->first_new;
  try {
    const std::vector<Handle> part_pages = pdf->getAllPages();
    if (part_pages.size() != whole_pages.size()) return util::Ok{};
    // Pages the update names must be objects of the file, not copies qpdf
    // made of a page listed twice.
    const auto xref = pdf->getXRefTable();
    for (const Handle& page : part_pages)
      if (!xref.count(page.getObjGen())) return util::Ok{};
    Handle root = file->root;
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
    if (catalog_changed) objects.push_back(update_object(root));
  } catch (const std::exception& e) {
    util::append_log(std::string("拆分：這一份不加書籤：") + e.what());
    return util::Ok{};
  }
  pdf.reset();
  return append_pdf_update(file->fd.get(), file->tail, objects, new_size, info);
}

}  // namespace engine
