#include "engine/colour/gray_annotation_facts.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/colour/annotation_entries.h"
#include "engine/qpdf/file_input.h"
#include "engine/qpdf/unkept_objects.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Why the annotations are not read alone: the stage reads them through
// qpdf's document instead.
struct NotAlone : std::exception {};

bool has_own_colours(Handle a) { return a.hasKey("/C") || a.hasKey("/IC") || a.hasKey("/MK"); }

class FactsReader {
 public:
  FactsReader(QPDF& pdf, const std::filesystem::path& file)
      : reader_(pdf, std::make_shared<FileWindowInput>(file)) {}

  AnnotationFacts run(const std::vector<Handle>& pages) {
    out_.drawn.assign(pages.size(), false);
    out_.appearances.resize(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) read_page(p, pages[p]);
    return std::move(out_);
  }

 private:
  // As the stage reads a page's list through qpdf's document: PDFium draws
  // an annotation unless it is a link without an appearance of its own; a
  // list that is no list, or a longer one than is looked at, counts as
  // drawn and lists no appearances.
  void read_page(size_t p, Handle page) {
    Handle annots = page.getKey("/Annots");
    if (annots.isNull()) return;
    if (!annots.isArray() || annots.getArrayNItems() > static_cast<int>(kMaxListed)) {
      out_.drawn[p] = true;
      return;
    }
    const int n = annots.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      Handle entry = annots.getArrayItem(i);
      Handle a = entry;
      if (entry.isIndirect()) {
        a = reader_.read(entry.getObjGen());
        // One qpdf reads its own way is qpdf's, and changed there.
        if (a.isIndirect()) throw NotAlone();
      } else if (entry.isDictionary() && has_own_colours(entry)) {
        throw NotAlone();
      }
      if (a.isNull()) continue;
      if (!a.isDictionary()) {
        out_.drawn[p] = true;
        continue;
      }
      if (a.getKey("/Subtype").isNameAndEquals("/Widget") || a.getKey("/MK").isIndirect())
        throw NotAlone();
      if (!(a.getKey("/Subtype").isNameAndEquals("/Link") && !a.hasKey("/AP")))
        out_.drawn[p] = true;
      if (budget_ > 0) appearance_streams(a, out_.appearances[p], budget_);
      if (entry.isIndirect() && gray_annotation_colours(a))
        out_.grayed[entry.getObjGen()] = a.unparseResolved();
    }
  }

  UnkeptObjectReader reader_;
  size_t budget_ = kMaxAppearanceEntries;
  AnnotationFacts out_;
};

}  // namespace

std::optional<AnnotationFacts> read_annotation_facts(QPDF& pdf, const std::filesystem::path& file,
                                                     const std::vector<Handle>& pages) {
  try {
    if (pdf.isEncrypted() || pdf.getRoot().hasKey("/AcroForm")) return std::nullopt;
    return FactsReader(pdf, file).run(pages);
  } catch (const NotAlone&) {
  } catch (const std::exception& e) {
    util::append_log(std::string("灰階：註解無法逐一讀取：") + e.what());
  }
  return std::nullopt;
}

}  // namespace engine
