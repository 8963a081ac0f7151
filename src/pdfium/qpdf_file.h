// A PDF file's structure read through qpdf's library, inside this process.
//
// qpdf follows the file's cross-reference data and every update, opens an
// object stream only when one of its objects is asked for, decrypts a file
// whose user password is empty, repairs a damaged table the way its command
// does and refuses nesting deeper than it handles. This is the one reader of
// PDF objects the program has: checks made before PDFium loads a document
// and the engine's reads of page trees, catalogs and page dictionaries all
// go through it.
//
// qpdf reports failures by throwing; these openers catch and answer nullptr
// (the reason, qpdf's English, goes to `why` for the log). Code that walks
// the returned document must catch std::exception itself: a damaged object
// throws only when it is resolved. One QPDF object belongs to one thread at
// a time; separate ones may be used on separate threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdfium {

// Warnings are kept (QPDF::anyWarnings) but never printed.
std::unique_ptr<QPDF> open_qpdf_file(const std::filesystem::path& pdf, std::string* why = nullptr);

// The same over bytes in memory, which must outlive the returned object
// (nothing is copied).
std::unique_ptr<QPDF> open_qpdf_bytes(std::string_view bytes, std::string* why = nullptr);

// How qpdf finds a file's encryption: its trailer's /Encrypt as qpdf reads
// it (through updates and cross-reference streams, names with escapes).
enum class QpdfEncryption : uint8_t {
  kNone,
  kEncrypted,      // opened with the empty user password
  kNeedsPassword,  // refused for want of a password
  kUnreadable,     // qpdf cannot read the file at all
};
QpdfEncryption qpdf_encryption(const std::filesystem::path& pdf);
QpdfEncryption qpdf_encryption_of_bytes(std::string_view bytes);

}  // namespace pdfium
