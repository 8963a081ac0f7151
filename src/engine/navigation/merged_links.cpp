#include "engine/navigation/merged_links.h"

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/navigation/whole_document.h"
#include "engine/qpdf/file_input.h"
#include "engine/qpdf/unkept_objects.h"
#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

bool is_name(Handle target) { return target.isName() || target.isString(); }

// What the names of one source lead to in the merged file: a page and the
// view, each name looked up once (links share names: every entry of a
// contents page and its page number lead to the same one).
class SourceDestinations {
 public:
  // False when the source cannot be read.
  bool open(const MergedSource& s, const std::vector<QPDFObjGen>& merged_pages) {
    bytes_ = std::make_unique<MappedFile>(s.path);
    std::string why;
    pdf_ = bytes_->open(s.path, &why);
    if (!pdf_) return false;
    read_pages(w_, *pdf_);
    names_ = std::make_unique<NamedDestinations>(*pdf_);
    on_merged_.resize(w_.pages.size());
    for (size_t i = 0; i < s.pages.size(); ++i)
      if (s.pages[i] < on_merged_.size() && s.positions[i] < merged_pages.size() &&
          !on_merged_[s.pages[i]])
        on_merged_[s.pages[i]] = merged_pages[s.positions[i]];
    return true;
  }

  // The explicit destination in `merged`; nullopt when `target` leads to
  // no merged page.
  std::optional<Handle> of(QPDF& merged, Handle target) {
    auto [at, added] = known_.try_emplace(target.unparse());
    if (added) {
      auto dest = destination_of(w_, *names_, target);
      if (dest && on_merged_[dest->first]) {
        // The view as direct objects of no file (the source's are its own).
        std::string view;
        const int n = dest->second.getArrayNItems();
        for (int i = 1; i < n; ++i) view += " " + dest->second.getArrayItem(i).unparseResolved();
        at->second = {*on_merged_[dest->first], Handle::parse("[" + view + "]")};
        if (n < 2) at->second->second.appendItem(Handle::newName("/Fit"));
      }
    }
    if (!at->second) return std::nullopt;
    Handle out = Handle::newArray();
    out.appendItem(merged.getObject(at->second->first));
    for (Handle item : at->second->second.aitems()) out.appendItem(item.shallowCopy());
    return out;
  }

 private:
  std::unique_ptr<MappedFile> bytes_;  // outlives pdf_
  std::unique_ptr<QPDF> pdf_;
  WholeDocument w_;  // its pages alone
  std::unique_ptr<NamedDestinations> names_;
  std::vector<std::optional<QPDFObjGen>> on_merged_;  // by the source's page
  std::unordered_map<std::string, std::optional<std::pair<QPDFObjGen, Handle>>> known_;
};

// Rewrites one annotation of `merged`; answers whether it changed.
bool make_explicit(QPDF& merged, UnkeptObjectReader& reader, SourceDestinations& dests,
                   Handle annot) {
  auto dest = [&](Handle target) { return dests.of(merged, target); };
  if (Handle target = annot.getKey("/Dest"); is_name(target)) {
    if (auto d = dest(target))
      annot.replaceKey("/Dest", *d);
    else
      annot.removeKey("/Dest");
    return true;
  }
  Handle action = reader.read(annot.getKey("/A"));
  if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo") ||
      !is_name(action.getKey("/D")))
    return false;
  if (auto d = dest(action.getKey("/D"))) {
    // A direct copy: an action object may serve other links too.
    Handle own = action.shallowCopy();
    own.replaceKey("/D", *d);
    annot.replaceKey("/A", own);
  } else {
    annot.removeKey("/A");
  }
  return true;
}

// The links of one merged page, each changed object's text added to
// `objects`. An annotation of its own is read alone, not kept by qpdf.
void make_page_explicit(QPDF& merged, UnkeptObjectReader& reader, SourceDestinations& dests,
                        Handle page, std::set<QPDFObjGen>& seen,
                        std::vector<PdfUpdateObject>& objects) {
  Handle annots = page.getKey("/Annots");
  if (!annots.isArray() || (annots.isIndirect() && !seen.insert(annots.getObjGen()).second)) return;
  bool holder_changed = false;  // a direct annotation is written with what holds it
  for (Handle annot : annots.aitems()) {
    if (annot.isIndirect()) {
      const QPDFObjGen og = annot.getObjGen();
      if (!seen.insert(og).second) continue;
      // Direct unless qpdf has to read it its own way.
      Handle read = reader.read(annot);
      if (!read.isDictionary() || !make_explicit(merged, reader, dests, read)) continue;
      objects.push_back({static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()),
                         read.unparseResolved()});
    } else if (annot.isDictionary() && make_explicit(merged, reader, dests, annot)) {
      holder_changed = true;
    }
  }
  if (holder_changed) {
    const Handle holder = annots.isIndirect() ? annots : page;
    seen.insert(holder.getObjGen());
    objects.push_back(update_object(holder));
  }
}

// The merged file's bytes for the reader: its mapping, else the file.
std::shared_ptr<InputSource> input_of(const FileToUpdate& file, const std::filesystem::path& path) {
  if (!file.bytes->bytes().empty()) return bytes_input(file.bytes->bytes());
  return std::make_shared<FileWindowInput>(path);
}

}  // namespace

util::Status make_named_links_explicit(const std::filesystem::path& merged,
                                       const std::vector<MergedSource>& sources,
                                       const std::vector<size_t>& later) {
  if (later.empty()) return util::Ok{};
  std::optional<FileToUpdate> file = open_to_update(merged, "合併：讀不到合併的檔案，不改寫連結：");
  if (!file) return util::Ok{};
  std::vector<PdfUpdateObject> objects;
  try {
    std::vector<QPDFObjGen> pages;
    for (Handle page : file->pdf->getAllPages()) pages.push_back(page.getObjGen());
    // One reading of the merged file: its annotations are parsed alone and
    // not kept, and every change is kept as text.
    UnkeptObjectReader reader(*file->pdf, input_of(*file, merged));
    std::set<QPDFObjGen> seen;
    for (size_t k : later) {
      const MergedSource& s = sources.at(k);
      SourceDestinations dests;
      if (!dests.open(s, pages)) continue;
      for (size_t i = 0; i < s.positions.size(); ++i) {
        if (s.positions[i] >= pages.size()) continue;
        make_page_explicit(*file->pdf, reader, dests, file->pdf->getObject(pages[s.positions[i]]),
                           seen, objects);
      }
    }
  } catch (const std::exception& e) {
    // The links rewritten so far are right as they stand.
    util::append_log(std::string("合併：連結未能全部改寫：") + e.what());
  }
  if (objects.empty()) return util::Ok{};
  file->pdf.reset();
  return append_pdf_update(file->fd.get(), file->tail, objects, file->first_new);
}

}  // namespace engine
