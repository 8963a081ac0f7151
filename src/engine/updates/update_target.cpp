/*
 * Opens PDF files to take an appended incremental update and turns qpdf objects into the records
 * that update writes. open_to_update maps the file read-only and has qpdf read that mapping, then
 * open_update_end reopens the path for writing, reads its last cross-reference section and picks
 * the first free object number. FileToUpdate declares the mapping before the document, so the
 * document is destroyed first and the bytes outlive it. add_update_objects and update_object
 * render handles as PdfUpdateObject records for append_pdf_update or append_replacing_update.
 */
#include "engine/updates/update_target.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <string_view>
#include <utility>

#include "pdfium/qpdf_file.h"
#include "util/log.h"

namespace engine {

MappedFile::MappedFile(const std::filesystem::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // An empty or unreadable file is left unmapped: data_ stays null and open falls back to reading
  // the path.
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
  void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (at == MAP_FAILED) return;
  data_ = at;
  size_ = static_cast<size_t>(st.st_size);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::unique_ptr<QPDF> MappedFile::open(const std::filesystem::path& path, std::string* why) const {
  if (!data_) return pdf_structure::open_qpdf_file(path, why);
  return pdf_structure::open_qpdf_bytes(std::string_view(static_cast<const char*>(data_), size_),
                                        why);
}

std::optional<UpdateEnd> open_update_end(const std::filesystem::path& file, QPDF& pdf,
                                         const std::string& what) {
  UpdateEnd end;
  // O_NOFOLLOW makes the open fail where the path's last part is a symbolic link.
  end.fd = util::UniqueFd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!end.fd) return std::nullopt;
  auto tail = read_pdf_file_tail(end.fd.get(), pdf);
  if (!tail) return std::nullopt;
  end.tail = std::move(*tail);
  try {
    // An update of plain objects cannot go into an encrypted file.
    if (pdf.isEncrypted()) return std::nullopt;
    const auto xref = pdf.getXRefTable();
    if (xref.empty()) return std::nullopt;
    // Both the trailer's /Size and the highest number in qpdf's table bound the free numbers:
    // /Size 40 with object 57 listed gives 58.
    end.first_new =
        std::max<uint64_t>(end.tail.size, static_cast<uint64_t>(xref.rbegin()->first.getObj()) + 1);
    // qpdf numbers objects with an int.
    if (end.first_new >= INT_MAX) return std::nullopt;
  } catch (const std::exception& e) {
    util::append_log(what + e.what());
    return std::nullopt;
  }
  return end;
}

util::Result<bool> append_replacing_update(const UpdateEnd& end,
                                           const std::vector<PdfUpdateObject>& objects) {
  // Succeeds without touching the file, so callers need not check for an empty list.
  if (objects.empty()) return true;
  // False, not an error, tells the caller to take its other road with the file untouched.
  if (!update_offsets_fit(end.tail, objects)) return false;
  if (auto appended = append_pdf_update(end.fd.get(), end.tail, objects, end.first_new); !appended)
    return appended.error();
  return true;
}

std::optional<FileToUpdate> open_to_update(const std::filesystem::path& file,
                                           const std::string& what) {
  FileToUpdate f;
  f.bytes = std::make_unique<MappedFile>(file);
  std::string why;
  f.pdf = f.bytes->open(file, &why);
  if (!f.pdf) {
    util::append_log(what + why);
    return std::nullopt;
  }
  std::optional<UpdateEnd> end = open_update_end(file, *f.pdf, what);
  if (!end) return std::nullopt;
  f.fd = std::move(end->fd);
  f.tail = std::move(end->tail);
  f.first_new = end->first_new;
  try {
    f.root = f.pdf->getRoot();
    // An update replaces the catalog by its object number, so a direct one cannot be replaced.
    if (!f.root.isIndirect()) return std::nullopt;
  } catch (const std::exception& e) {
    util::append_log(what + e.what());
    return std::nullopt;
  }
  return f;
}

void add_update_objects(const std::vector<QPDFObjectHandle>& made,
                        const std::map<QPDFObjGen, std::string>& stream_data,
                        std::vector<PdfUpdateObject>& objects, uint64_t& new_size) {
  for (QPDFObjectHandle h : made) {
    const QPDFObjGen og = h.getObjGen();
    // Object 58 raises new_size to at least 59.
    new_size = std::max<uint64_t>(new_size, static_cast<uint64_t>(og.getObj()) + 1);
    std::string body;
    // A stream's dictionary text comes first, its raw bytes between the keywords.
    if (auto data = stream_data.find(og); data != stream_data.end())
      body = h.unparseResolved() + "\nstream\n" + data->second + "\nendstream";
    else
      body = h.unparseResolved();
    objects.push_back(
        {static_cast<uint64_t>(og.getObj()), static_cast<uint64_t>(og.getGen()), std::move(body)});
  }
}

PdfUpdateObject update_object(QPDFObjectHandle h) {
  return {static_cast<uint64_t>(h.getObjectID()), static_cast<uint64_t>(h.getGeneration()),
          h.unparseResolved()};
}

}  // namespace engine
