/*
 * Runs PDFium's gray rewrite on a few pages in a separate small document, then carries the result
 * back into the file. Each chosen page is copied into an empty qpdf document with its boxes,
 * rotation, resources and contents, and written to memory. PDFium loads and rewrites that document
 * and saves it. qpdf then reads the given and the saved bytes again. A back-copier maps each
 * object number PDFium was given to the file's own object. It reuses that object wherever PDFium's
 * version equals the given one, and copies anything new or changed.
 */
#include "engine/colour/small_doc_rewrite.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/colour/colour.h"
#include "engine/document_ops.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Copies the writer's whole output buffer into a string of the same size.
std::string bytes_of(const std::shared_ptr<Buffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

util::Result<std::vector<int>> rewrite_in_small_document(QPDF& pdf, std::vector<Handle>& pages,
                                                         const std::vector<int>& few,
                                                         CopiedStreams& copied) {
  try {
    QPDF small;
    small.emptyPDF();
    Copier to_small(small);
    for (int p : few) {
      QPDFPageObjectHelper page(pages[static_cast<size_t>(p)]);
      Handle dict = Handle::newDictionary();
      dict.replaceKey("/Type", Handle::newName("/Page"));
      // getAttribute also finds values the page inherits from the page tree, so the lone copy
      // keeps what the page drew with.
      for (const char* key : {"/MediaBox", "/CropBox", "/Rotate", "/Resources"}) {
        Handle value = page.getAttribute(key, false);
        if (!value.isNull()) dict.replaceKey(key, to_small.copy(value));
      }
      Handle contents = page.getObjectHandle().getKey("/Contents");
      if (!contents.isNull()) dict.replaceKey("/Contents", to_small.copy(contents));
      // Pages are appended in the order of `few`, so page i of the small document is page few[i]
      // of the file.
      small.addPage(small.makeIndirectObject(dict), false);
    }
    QPDFWriter writer(small);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setCompressStreams(false);
    // Streams keep their filters and stay unrecompressed, so PDFium gets the stream data as the
    // file holds it.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    const std::string given = bytes_of(writer.getBufferSharedPointer());
    // The file's own object for each object as PDFium was given it.
    std::map<QPDFObjGen, Handle> original;
    // Each copy is keyed by the object number the writer gave it in `given`, because PDFium's
    // saved file and `before` use those numbers.
    for (const auto& [og, copy] : to_small.copies())
      if (copy.isIndirect())
        original[writer.getRenumberedObjGen(copy.getObjGen())] = pdf.getObject(og);

    auto doc = pdfium::load_pdf_from_bytes(std::vector<uint8_t>(given.begin(), given.end()));
    // Any mismatch in page count throws, and the catch below then sends every page to be drawn as
    // a picture.
    if (!doc || page_count(doc.value()) != few.size()) throw std::runtime_error("not loaded");
    // A page PDFium cannot load here is drawn (which says so when that
    // fails too).
    auto marked = rewrite_page_colours(doc.value(), true, false);
    // When the rewrite fails as a whole, every page of `few` needs a gray picture.
    if (!marked) return few;
    auto saved = pdfium::save_pdf_to_bytes(doc.value());
    if (!saved) return saved.error();
    close_pdf_doc(doc.value());
    const std::string written(saved->begin(), saved->end());
    // Swapping with an empty vector frees the saved bytes, since `written` holds a copy of them.
    std::vector<uint8_t>().swap(saved.value());

    auto before = pdf_structure::open_qpdf_bytes(given);
    auto after = pdf_structure::open_qpdf_bytes(written);
    if (!before || !after) throw std::runtime_error("not read again");
    std::vector<Handle> done = after->getAllPages();
    if (done.size() != few.size()) throw std::runtime_error("pages lost");
    SameObjects same;
    Copier back(
        pdf,
        [&](Handle h) -> std::optional<Handle> {
          // An object keeps the file's own copy only when it existed in `given` and PDFium saved
          // it unchanged. Otherwise it is copied into `pdf` anew.
          auto found = original.find(h.getObjGen());
          if (found == original.end() || !same.same(h, before->getObject(h.getObjGen())))
            return std::nullopt;
          return found->second;
        },
        &copied);
    // Everything is copied before any page changes: a failure leaves the
    // file as it was.
    std::vector<std::pair<Handle, Handle>> changes;
    for (size_t i = 0; i < few.size(); ++i) {
      // `marked` holds small-document page indexes in ascending order, as binary_search needs.
      // Those pages are skipped here and rebuilt as pictures.
      if (std::binary_search(marked->begin(), marked->end(), static_cast<int>(i))) continue;
      changes.emplace_back(back.copy(done[i].getKey("/Contents")),
                           back.copy(done[i].getKey("/Resources")));
    }
    std::vector<int> rebuild;
    size_t k = 0;
    // This walks the same order as the loop above, so `k` pairs each unmarked page with its copied
    // contents and resources.
    for (size_t i = 0; i < few.size(); ++i) {
      if (std::binary_search(marked->begin(), marked->end(), static_cast<int>(i))) {
        rebuild.push_back(few[i]);
        continue;
      }
      Handle page = pages[static_cast<size_t>(few[i])];
      auto& [contents, resources] = changes[k++];
      page.replaceKey("/Contents", contents);
      page.replaceKey("/Resources", resources);
    }
    return rebuild;
  } catch (const std::exception& e) {
    // The exception's message is logged, and every page of `few` goes on to be drawn as a picture.
    util::append_log(std::string("灰階：頁面物件改寫失敗，改為整頁圖片：") + e.what());
    return few;
  }
}

}  // namespace engine
