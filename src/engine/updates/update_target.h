// Files read with qpdf's library for the navigation a split part or a merged
// file is given: a read-only mapping for qpdf to read from, and a file
// opened to take an incremental update, with the first object number free
// for the update's new objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/updates/pdf_update.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace engine {

// A file mapped read-only, for qpdf to read from memory: object by object
// through the file's own functions costs a seek and a read each, which on a
// long document is most of the time the reading takes.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's document; nullptr (the reason in `why`) when it cannot be
  // read. The mapping must outlive it.
  std::unique_ptr<QPDF> open(const std::filesystem::path& path, std::string* why) const;
  // The mapped bytes; empty where the file could not be mapped.
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A file opened to take an update where qpdf's reading of it is held
// elsewhere: its descriptor, its last section and the first object number
// the update may use.
struct UpdateEnd {
  util::UniqueFd fd;
  PdfFileTail tail;
  uint64_t first_new = 0;
};

// `file`, which qpdf has read as `pdf`, opened for writing (never through a
// link); nullopt where it cannot take an update: encrypted, damaged (any
// warning qpdf has given so far counts, see read_pdf_file_tail), no
// objects, or numbers past what qpdf holds. What qpdf throws on the way is
// logged after `what`. Every opening for an update goes through here.
std::optional<UpdateEnd> open_update_end(const std::filesystem::path& file, QPDF& pdf,
                                         const std::string& what);

// `objects` appended to the file `end` opened, replacing objects and adding
// none (the trailer's /Size stays). Answers false, writing nothing, where
// the offsets would not fit the file's cross-reference section: the caller
// then takes its other road. Nothing to append is done at once.
util::Result<bool> append_replacing_update(const UpdateEnd& end,
                                           const std::vector<PdfUpdateObject>& objects);

// A file about to get an update appended: its descriptor, qpdf's reading of
// it (over a mapping of its bytes, which outlives it), its last section and
// the first object number the update may use.
struct FileToUpdate {
  util::UniqueFd fd;
  std::unique_ptr<MappedFile> bytes;
  std::unique_ptr<QPDF> pdf;
  PdfFileTail tail;
  uint64_t first_new = 0;
  QPDFObjectHandle root;  // the catalog, an indirect dictionary
};

// nullopt where the file cannot take an update (as open_update_end, or no
// indirect catalog); a file qpdf cannot read is logged after `what`.
std::optional<FileToUpdate> open_to_update(const std::filesystem::path& file,
                                           const std::string& what);

// The objects made in `made` as the update writes them, in qpdf's text
// (streams with their bytes from `stream_data`); new_size grows above their
// numbers.
void add_update_objects(const std::vector<QPDFObjectHandle>& made,
                        const std::map<QPDFObjGen, std::string>& stream_data,
                        std::vector<PdfUpdateObject>& objects, uint64_t& new_size);

// One object of the file as the update writes it (a changed catalog, page
// or outline item).
PdfUpdateObject update_object(QPDFObjectHandle h);

}  // namespace engine
