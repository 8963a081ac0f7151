// A reader of a PDF file's objects straight from its bytes, for the checks
// made before a document's structure is handed to PDFium (whose own loaders
// trust it). It finds objects the way a repairing reader does: by scanning
// the file for "N G obj" (the last definition of a number wins, as in an
// incremental update) and by opening object streams (FlateDecode) when an
// object is not found in the plain text. Cross-reference data is not read,
// so a damaged table does not matter.
//
// Strings are kept undecoded; encrypted object streams cannot be opened and
// their objects read as unreadable. Pure code over the bytes, no PDFium; the
// reader borrows the bytes, which must outlive it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdfium {

struct PdfValue {
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kNumber,
    kName,
    kString,
    kArray,
    kDictionary,
    kReference
  };
  Kind kind = Kind::kNull;
  double number = 0;
  std::string name;                                       // without its "/"
  uint32_t object_number = 0;                             // a reference's
  std::vector<PdfValue> items;                            // an array's
  std::vector<std::pair<std::string, PdfValue>> entries;  // a dictionary's

  bool is(Kind k) const { return kind == k; }
  // A dictionary's value for the key (without "/"), or null when absent.
  const PdfValue* find(std::string_view key) const;
};

// The value at the start of the text (an object's body), or nullopt when it
// is not one well-formed value. Nesting deeper than 64 levels is refused.
std::optional<PdfValue> parse_pdf_value(std::string_view text);

class PdfObjectReader {
 public:
  enum class Lookup : uint8_t { kFound, kMissing, kUnreadable };

  explicit PdfObjectReader(std::string_view file);
  ~PdfObjectReader();
  PdfObjectReader(const PdfObjectReader&) = delete;
  PdfObjectReader& operator=(const PdfObjectReader&) = delete;

  // The document catalog's reference from the last trailer (or
  // cross-reference stream) that names one; nullopt when none does.
  std::optional<uint32_t> root() const { return root_; }

  // The object's value. kMissing: the file defines no such object (a
  // reference to it means null); kUnreadable: it may sit in an object
  // stream that could not be opened, or its text is damaged.
  Lookup object(uint32_t number, PdfValue& out);

  // A reference followed (once); any other value as it is. A reference that
  // cannot be followed gives null and sets `unreadable` when that is why.
  PdfValue resolve(const PdfValue& value, bool& unreadable);

 private:
  struct Container;
  void scan();
  bool open_next_container();

  std::string_view file_;
  std::map<uint32_t, size_t> plain_;                    // object number → offset of its body
  std::vector<std::unique_ptr<Container>> containers_;  // object streams, in file order
  // Objects of the opened object streams: number → (container, offset).
  std::map<uint32_t, std::pair<size_t, size_t>> compressed_;
  size_t containers_opened_ = 0;  // opened from the end of the file backwards
  bool container_failed_ = false;
  std::optional<uint32_t> root_;
};

}  // namespace pdfium
