/*
 * Makes a copy of a source PDF whose object streams decode past kObjectStreamBound, with each such
 * stream cut to the bound and the file rewritten by qpdf into new object streams.
 * source_without_padding answers the source path itself when qpdf cannot open the file, when it
 * has no objects in streams, when it reads with warnings, or when no stream exceeds the bound.
 * pages_without_padding runs it once for each distinct source in a page list and points each page
 * at the result.
 */
#include "engine/padded_object_streams.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/qpdf_runner.h"
#include "engine/qpdf_streams.h"
#include "engine/qpdf_write.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

util::Error refused(const std::filesystem::path& source, const std::string& why) {
  return util::make_error(std::string(kQpdfFailedPrefix) + source.string() + ": " + why);
}

}  // namespace

util::Result<std::filesystem::path> source_without_padding(util::WorkFiles& files,
                                                           const std::filesystem::path& source) {
  std::unique_ptr<QPDF> pdf = pdfium::open_qpdf_file(source);
  if (!pdf) return source;
  std::filesystem::path copy;
  bool cutting = false;
  try {
    std::set<int> streams;
    for (const auto& [object, entry] : pdf->getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    // A file qpdf had to repair is read as PDFium reads it.
    if (streams.empty() || pdf->anyWarnings()) return source;
    // Each stream decoded up to the bound, one at a time; only the cut
    // ones are held.
    std::map<int, std::string> cut;
    for (int number : streams) {
      QPDFObjectHandle stream = pdf->getObjectByID(number, 0);
      if (!stream.isStream()) continue;
      // Decoding one byte past the bound tells whether a stream exceeds it without inflating the
      // rest.
      auto data = decoded_up_to(stream, kObjectStreamBound + 1);
      if (data && data->size() > kObjectStreamBound) {
        data->resize(kObjectStreamBound);
        cut.emplace(number, std::move(*data));
      }
    }
    if (cut.empty()) return source;
    cutting = true;
    (void)pdf->getWarnings();  // the decoder's own, about stopping at the bound
    for (auto& [number, data] : cut)
      pdf->getObjectByID(number, 0).replaceStreamData(data, QPDFObjectHandle::newNull(),
                                                      QPDFObjectHandle::newNull());
    // The data has been copied into the streams, so the map's copies are freed before writing.
    cut.clear();
    copy = files.make("pdf");
    auto written = write_qpdf(
        *pdf, copy,
        [](QPDFWriter& writer) {
          writer.setDecodeLevel(qpdf_dl_none);
          writer.setObjectStreamMode(qpdf_o_generate);
        },
        "物件串流寫檔失敗：");
    if (!written) {
      std::remove(copy.c_str());
      if (written.error().kind == util::ErrorKind::kDiskFull) return written.error();
      // Any write failure other than a full disk removes the copy and refuses the file.
      return refused(source, "object streams inflate past their bound");
    }
    // Warnings while writing mean objects could not be read from the cut streams, so the copy is
    // removed and the file refused.
    if (pdf->anyWarnings()) {
      std::remove(copy.c_str());
      return refused(source, "objects lie past the bound of a padded object stream");
    }
  } catch (const std::exception& e) {
    // An exception before any stream was cut leaves the source to be read as it is. After cutting,
    // the partly written copy is removed and the file is refused.
    if (!cutting) return source;
    if (!copy.empty()) std::remove(copy.c_str());
    return refused(source, e.what());
  }
  return copy;
}

util::Result<std::vector<config::PageRef>> pages_without_padding(
    util::WorkFiles& files, const std::vector<config::PageRef>& pages) {
  // Maps each source to its replacement, so a file shared by many pages is examined once: ten
  // pages of one file cause one call.
  std::map<std::filesystem::path, std::filesystem::path> used;
  std::vector<config::PageRef> out = pages;
  for (config::PageRef& page : out) {
    auto known = used.find(page.source_path);
    if (known == used.end()) {
      auto path = source_without_padding(files, page.source_path);
      // The first error ends the walk and is returned.
      if (!path) return path.error();
      known = used.emplace(page.source_path, path.value()).first;
    }
    page.source_path = known->second;
  }
  return out;
}

}  // namespace engine
