// The catalog and the page references of a PDF file in the plain form qpdf
// writes the parts of a cut in: every object where the one classic
// cross-reference table says, no object streams (--split-pages copies the
// pages into a new document, so none survive), and a page tree of one
// level. Read straight from the file, which on a part of ten pages costs a
// few small reads instead of a qpdf run.
// Pure file reads; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/pdf_update.h"

namespace engine {

struct PlainPageTree {
  PdfDictionary catalog;               // keys without "/", values as written
  std::vector<std::string> page_refs;  // "3 0 R" each, in page order
};

// nullopt when the file is not of that form (a cross-reference stream, an
// earlier update section, a nested page tree, an object not where the
// table says): the caller then asks qpdf.
std::optional<PlainPageTree> read_plain_page_tree(int fd, const PdfFileTail& tail);

}  // namespace engine
