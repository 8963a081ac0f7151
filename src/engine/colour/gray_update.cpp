/*
 * Notes the text of every object the pages reach before the gray stage edits the document, then
 * compares afterwards to find the changed objects and append them as an incremental update.
 * ObjectsBefore::note must run before any edit and changed after it. append_gray_update writes the
 * changed objects (streams with their current data) together with the annotation texts the caller
 * passes in. Failures are logged with a fixed prefix and reported as false, so that the caller can
 * write the whole file instead.
 */
#include "engine/colour/gray_update.h"

#include <qpdf/Pl_String.hh>

#include <cstdint>
#include <exception>
#include <set>
#include <string_view>

#include "engine/updates/pdf_update.h"
#include "engine/updates/update_target.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Page tree levels followed above a page.
constexpr int kMaxLevels = 64;

// Entries of a page, a page tree node or an appearance stream that the
// stage neither changes nor follows to what it changes: the page tree,
// annotations (read on their own), navigation, structure and metadata.
// (Elsewhere a key may be any name a resource is given.)
bool followed(std::string_view key) {
  // Skipped at a root and at any page-like dictionary found deeper.
  static const std::set<std::string_view> kNot = {
      "/Parent",      "/Kids", "/Annots", "/P",        "/Popup",     "/IRT",
      "/A",           "/AA",   "/Dest",   "/Next",     "/Prev",      "/First",
      "/Last",        "/B",    "/Thumb",  "/Metadata", "/PieceInfo", "/StructParents",
      "/StructParent"};
  return !kNot.count(key);
}

// A page, a page tree node or an annotation reached from elsewhere is read
// as one.
bool is_page_or_node(Handle dict) {
  // Filtering such dictionaries too keeps the walk from climbing through /Parent or /Annots into
  // other pages' trees.
  Handle type = dict.getKey("/Type");
  return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages") ||
         type.isNameAndEquals("/Annot");
}

std::string text_of(Handle h) {
  // A stream is compared by its dictionary alone, so the note holds no stream data.
  if (h.isStream()) return "stream " + h.getDict().unparseResolved();
  return h.unparseResolved();
}

void log_other_road(const std::string& why) { util::append_log("灰階不以增量更新寫入：" + why); }

// A stream as the update writes it: its data as the document holds it now,
// compressed where it has no filter.
std::optional<std::string> stream_body(Handle stream) {
  // Streams with filters are copied as stored; unfiltered ones come out compressed, and filtered
  // reports that.
  std::string data;
  Pl_String sink("gray update", nullptr, data);
  bool filtered = false;
  // False when qpdf cannot provide the data.
  if (!stream.pipeStreamData(&sink, &filtered, qpdf_ef_compress, qpdf_dl_none, false, false))
    return std::nullopt;
  // A copy, so the document's own dictionary is not edited.
  Handle dict = stream.getDict().shallowCopy();
  if (filtered) {
    dict.replaceKey("/Filter", Handle::newName("/FlateDecode"));
    dict.removeKey("/DecodeParms");
  }
  // /Length must match the bytes actually written.
  dict.replaceKey("/Length", Handle::newInteger(static_cast<long long>(data.size())));
  return dict.unparseResolved() + "\nstream\n" + data + "\nendstream";
}

}  // namespace

bool ObjectsBefore::note(QPDF& pdf, const std::vector<Handle>& pages,
                         const std::vector<std::vector<QPDFObjGen>>& appearances) {
  try {
    for (Handle page : pages) {
      // Each page and each of up to 64 ancestors is a root, so its tree and annotation keys are
      // skipped.
      walk(page, true);
      Handle up = page.getKey("/Parent");
      for (int level = 0; level < kMaxLevels && up.isDictionary(); ++level) {
        walk(up, true);
        up = up.getKey("/Parent");
      }
    }
    for (const auto& streams : appearances)
      for (const QPDFObjGen& og : streams) walk(pdf.getObject(og), true);
  } catch (const std::exception& e) {
    // An object that cannot be read ends the note and sends the caller to the full write.
    log_other_road(e.what());
    return false;
  }
  if (full_) log_other_road("物件太多");
  return !full_;
}

void ObjectsBefore::walk(Handle h, bool root) {
  // Once the note is full, every later walk returns at once.
  if (full_) return;
  // An indirect object already noted is not walked again, which also stops reference cycles.
  if (h.isIndirect() && texts_.count(h.getObjGen())) return;
  ObjectWalk::Step step(guard_, h);
  // The guard stops walks that are too deep or too long; either stop, or reaching kMaxNoted texts,
  // marks the note full.
  if (!step || texts_.size() >= kMaxNoted) {
    full_ = true;
    return;
  }
  // Only indirect objects are recorded, since only they can be written again; direct ones are
  // walked through.
  if (h.isIndirect()) texts_[h.getObjGen()] = text_of(h);
  Handle inside = h.isStream() ? h.getDict() : h;
  if (inside.isDictionary()) {
    const bool filtered = root || is_page_or_node(inside);
    // Only values that can hold references are followed; plain numbers, names and strings are
    // left.
    for (auto [key, value] : inside.getDictAsMap())
      if ((!filtered || followed(key)) &&
          (value.isIndirect() || value.isDictionary() || value.isArray()))
        walk(value, false);
  } else if (inside.isArray()) {
    for (Handle item : inside.getArrayAsVector())
      if (item.isIndirect() || item.isDictionary() || item.isArray()) walk(item, false);
  }
}

std::optional<std::vector<QPDFObjGen>> ObjectsBefore::changed(QPDF& pdf) const {
  std::vector<QPDFObjGen> out;
  try {
    for (const auto& [og, text] : texts_)
      if (text_of(pdf.getObject(og)) != text) out.push_back(og);
  } catch (const std::exception& e) {
    log_other_road(e.what());
    return std::nullopt;
  }
  return out;
}

util::Result<bool> append_gray_update(QPDF& pdf, const std::filesystem::path& out,
                                      const std::vector<QPDFObjGen>& changed,
                                      const std::map<QPDFObjGen, std::string>& annotations) {
  std::optional<UpdateEnd> end = open_update_end(out, pdf, "灰階不以增量更新寫入：");
  if (!end) return false;
  std::vector<PdfUpdateObject> update;
  try {
    // Annotations are written with the caller's text.
    for (const auto& [og, text] : annotations)
      update.push_back(
          {static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()), text});
    for (const QPDFObjGen& og : changed) {
      // An annotation that also appears in changed keeps that text and is not written twice.
      if (annotations.count(og)) continue;
      Handle h = pdf.getObject(og);
      std::string body;
      if (h.isStream()) {
        auto stream = stream_body(h);
        if (!stream) {
          log_other_road("串流無法讀取：" + og.unparse(' '));
          return false;
        }
        body = std::move(*stream);
      } else {
        body = h.unparseResolved();
      }
      update.push_back({static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()),
                        std::move(body)});
    }
    // Any warning qpdf recorded while reading refuses the update.
    if (pdf.anyWarnings()) return false;
  } catch (const std::exception& e) {
    log_other_road(e.what());
    return false;
  }
  // The objects are written as one update appended to the end opened above.
  return append_replacing_update(*end, update);
}

}  // namespace engine
