#include "engine/navigation/carried_layers.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "engine/navigation/merged_navigation.h"
#include "engine/qpdf/object_walk.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "util/data_folder.h"
#include "util/log.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

using Handle = QPDFObjectHandle;

constexpr int kMaxDepth = 64;

// Page 1: the page tree followed down through each node's first kid; none
// where that leads back into the tree or too deep.
Handle first_page(QPDF& pdf) {
  Handle node = pdf.getRoot().getKey("/Pages");
  ObjectWalk walk(kMaxDepth);
  std::vector<std::unique_ptr<ObjectWalk::Step>> path;
  while (node.isDictionary()) {
    path.push_back(std::make_unique<ObjectWalk::Step>(walk, node));
    if (!*path.back()) break;
    Handle kids = node.getKey("/Kids");
    if (!kids.isArray()) return node;
    if (kids.getArrayNItems() == 0) break;
    node = kids.getArrayItem(0);
  }
  return Handle::newNull();
}

// Where the layers landed: the resource dictionary of a form page 1 draws
// that holds the entry, and that form.
struct Landed {
  Handle form;
  Handle resources;
  Handle layers;
};

std::optional<Landed> find_landed(QPDF& pdf) {
  Handle page = first_page(pdf);
  if (!page.isDictionary()) return std::nullopt;
  Handle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  if (!resources.isDictionary()) return std::nullopt;
  Handle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return std::nullopt;
  for (const std::string& name : xobjects.getKeys()) {
    Handle form = xobjects.getKey(name);
    if (!form.isStream()) continue;
    Handle own = form.getDict().getKey("/Resources");
    if (own.isDictionary() && own.hasKey(kCarriedLayersKey))
      return Landed{form, own, own.getKey(kCarriedLayersKey)};
  }
  return std::nullopt;
}

util::Status append(FileToUpdate& u, const std::vector<PdfUpdateObject>& objects,
                    uint64_t new_size) {
  if (u.pdf->anyWarnings()) return util::Ok{};
  u.pdf.reset();
  return append_pdf_update(u.fd.get(), u.tail, objects, new_size);
}

PdfUpdateObject object_text(Handle object, std::string body) {
  return {static_cast<uint64_t>(object.getObjectID()),
          static_cast<uint64_t>(object.getGeneration()), std::move(body)};
}

// One update of a file with landed layers: the catalog names them as its
// /OCProperties (`to_catalog`), the entry is taken out (`drop`).
util::Status update_landed(const fs::path& path, bool to_catalog, bool drop) {
  std::optional<FileToUpdate> u = open_to_update(path, "圖層未帶入：");
  if (!u) return util::Ok{};
  std::vector<PdfUpdateObject> objects;
  try {
    auto landed = find_landed(*u->pdf);
    if (!landed) return util::Ok{};
    if (to_catalog) {
      Handle root = u->root;
      root.replaceKey("/OCProperties", landed->layers);
      objects.push_back(object_text(root, root.unparseResolved()));
    }
    if (drop) {
      landed->resources.removeKey(kCarriedLayersKey);
      if (landed->resources.isIndirect()) {
        objects.push_back(object_text(landed->resources, landed->resources.unparseResolved()));
      } else {
        // The dictionary lies in the form's own: the form is written again.
        Handle dict = landed->form.getDict();
        std::shared_ptr<Buffer> raw = landed->form.getRawStreamData();
        dict.replaceKey("/Length", Handle::newInteger(static_cast<long long>(raw->getSize())));
        objects.push_back(object_text(
            landed->form,
            dict.unparseResolved() + "\nstream\n" +
                std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()) +
                "\nendstream"));
      }
    }
  } catch (const std::exception& e) {
    util::append_log(std::string("圖層未帶入：") + e.what());
    return util::Ok{};
  }
  return append(*u, objects, u->first_new);
}

}  // namespace

bool attach_layers_to_first_page(const fs::path& pdf) {
  std::optional<FileToUpdate> u = open_to_update(pdf, "圖層未帶入：");
  if (!u) return false;
  std::vector<PdfUpdateObject> objects;
  try {
    Handle layers = u->pdf->getRoot().getKey("/OCProperties");
    if (!layers.isDictionary()) return false;
    Handle page = first_page(*u->pdf);
    if (!page.isIndirect() || !page.isDictionary()) return false;
    Handle inherited = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    Handle resources = inherited.isDictionary() ? inherited.shallowCopy() : Handle::newDictionary();
    resources.replaceKey(kCarriedLayersKey, layers);
    objects.push_back({u->first_new, 0, resources.unparse()});
    const QPDFObjGen made(static_cast<int>(u->first_new), 0);
    u->pdf->replaceObject(made, resources);
    Handle changed = page.shallowCopy();
    changed.replaceKey("/Resources", u->pdf->getObject(made));
    objects.push_back(object_text(page, changed.unparse()));
  } catch (const std::exception& e) {
    util::append_log(std::string("圖層未帶入：") + e.what());
    return false;
  }
  const uint64_t new_size = u->first_new + 1;
  if (u->pdf->anyWarnings()) return false;
  if (auto written = append(*u, objects, new_size); !written) {
    util::append_log("圖層未帶入：" + written.error().text);
    return false;
  }
  return true;
}

util::Status settle_carried_layers(util::WorkFiles& files, const fs::path& pdf) {
  bool own_layers = false;
  {
    std::optional<FileToUpdate> u = open_to_update(pdf, "圖層未帶入：");
    if (!u) return util::Ok{};
    try {
      if (!find_landed(*u->pdf)) return util::Ok{};
      own_layers = u->pdf->getRoot().getKey("/OCProperties").isDictionary();
    } catch (const std::exception&) {
      return util::Ok{};
    }
  }
  if (!own_layers) return update_landed(pdf, true, true);
  // The file's own layers and the landed ones are joined as a merge joins
  // files' layers: a copy of the file whose catalog names the landed layers
  // stands as a later source whose page 1 is the file's page 1, so its
  // layers are found as the file's own objects.
  const fs::path copy = files.make("pdf");
  if (auto copied = util::copy_file_with_message(pdf, copy); !copied) return copied;
  if (auto named = update_landed(copy, true, false); !named) return named;
  if (auto merged = carry_source_layers(pdf, {MergedSource{copy, {0}, {0}, {}}}); !merged)
    return merged;
  return update_landed(pdf, false, true);
}

}  // namespace engine
