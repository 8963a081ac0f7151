// An incremental update appended to a PDF file: new or replaced objects, a
// cross-reference section of the kind the file already uses (table or
// stream) and a trailer pointing back at the previous one. The file is not
// rewritten, which on a long document costs as much as the work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

class QPDF;

namespace engine {

using PdfDictionary = std::vector<std::pair<std::string, std::string>>;

// The file's last cross-reference section: its offset, whether it is a
// stream, the file's size, its /Size as a number (above every object
// number the cross-reference data lists, the last section's included: 1 at
// least) and the section's trailer entries (key without its slash -> the
// value as qpdf writes it; /Size is the number alone).
struct PdfFileTail {
  uint64_t offset = 0;
  bool stream = false;
  uint64_t file_size = 0;
  uint64_t size = 0;
  PdfDictionary trailer;
};

// nullopt when an update cannot extend the file: qpdf's library does not
// open it, or opens it only with a repair or a warning (an update would
// extend a part that readers find only by a repair of their own), or its
// last "startxref" does not name a section where the file has one.
std::optional<PdfFileTail> read_pdf_file_tail(int fd);
// The same where qpdf already has the file `fd` names open.
std::optional<PdfFileTail> read_pdf_file_tail(int fd, QPDF& pdf);

// The number after the last "startxref" of a file's end, looked for only
// in the last kStartxrefWindow bytes of `end_of_file` (where qpdf looks
// too): nullopt when there is none followed by a decimal number of at most
// 19 digits.
inline constexpr size_t kStartxrefWindow = 1054;
std::optional<uint64_t> find_startxref(std::string_view end_of_file);

// The value of `key` in the dictionary.
std::optional<std::string> pdf_dictionary_entry(const PdfDictionary& dict, const std::string& key);

struct PdfUpdateObject {
  uint64_t number = 0;
  uint64_t generation = 0;
  std::string body;  // the object's text between "obj" and "endobj"
};

// Whether every offset an update of `objects` writes fits the file's kind
// of cross-reference section: 4 bytes in a stream (as append_pdf_update
// writes one), 10 digits in a table. A caller with another road to take
// asks before it writes.
bool update_offsets_fit(const PdfFileTail& tail, const std::vector<PdfUpdateObject>& objects);

// Appends the objects after tail.file_size with new_size as the trailer's
// /Size (above every object number). The trailer keeps /Root, /Info and /ID;
// `info`, when given ("12 0 R"), names a new /Info. On a failed write the
// file is cut back, so it stays as it was. Fails without writing where the
// offsets do not fit (update_offsets_fit).
util::Status append_pdf_update(int fd, const PdfFileTail& tail,
                               const std::vector<PdfUpdateObject>& objects, uint64_t new_size,
                               const std::optional<std::string>& info = std::nullopt);

}  // namespace engine
