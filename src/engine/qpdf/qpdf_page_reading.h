// How qpdf's library reads a file's pages, against what PDFium shows of
// them: a page whose dictionary names an object that qpdf does not find
// (one the file's last update freed, say) reads as having no such entry,
// so a file qpdf writes of it loses what PDFium still draws.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// Leaves out of a page's content array the parts the file does not hold
// (no object of that number in its cross-reference data), as PDFium reads
// them: none. A part the file holds stays, also one qpdf reads as null
// (damaged: PDFium may read it otherwise). Asked only of a file whose
// update freed no page object (qpdf_misses_page_objects): PDFium may draw
// such a part from an older copy. Whether a part was left out.
bool drop_absent_content_parts(QPDFObjectHandle page, const std::set<QPDFObjGen>& held);

// The objects the file's cross-reference data lists.
std::set<QPDFObjGen> held_objects(QPDF& pdf);

// Why the pages cannot be taken as qpdf reads them (a page that is not an
// object of the file's own, or names objects qpdf does not find); empty
// when they can. Each page is looked at within a bound of values and depth;
// one past it is refused too.
std::string pages_refused(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

// Why some object of the file reads only with a warning, or past the parse
// budget; empty when every object the cross-reference data lists reads
// cleanly. `file` reads the bytes qpdf read as `pdf`. Each object is parsed
// alone where the data puts it and not kept (engine/qpdf/unkept_objects.h);
// streams, and objects whose text qpdf has to repair, qpdf reads itself.
std::string damage_anywhere(QPDF& pdf, std::shared_ptr<InputSource> file);

// Whether qpdf would read the file's pages otherwise than PDFium: some page
// names an object qpdf does not find. Looked for only in a file whose
// cross-reference data leaves object numbers out (a file qpdf or PDFium
// wrote has none), so most files cost one reading of that data. A file qpdf
// cannot open is left to the caller's own road (false).
bool qpdf_misses_page_objects(const std::filesystem::path& pdf);

}  // namespace engine
