// A PDF file's structure read through qpdf's library, inside this process
// (namespace pdf_structure: it sits beside the PDFium binding, but is not it).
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
#include <unordered_map>
#include <unordered_set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdf_structure {

// Warnings are kept (QPDF::anyWarnings) but never printed.
std::unique_ptr<QPDF> open_qpdf_file(const std::filesystem::path& pdf, std::string* why = nullptr);

// The same over bytes in memory, which must outlive the returned object
// (nothing is copied).
std::unique_ptr<QPDF> open_qpdf_bytes(std::string_view bytes, std::string* why = nullptr);

// What reading a file's objects costs qpdf: asked for one object of an
// object stream, it parses every object the stream lists (and keeps them
// all, a few KB each), so a walk that reads a few objects can make qpdf
// parse many. Counted from the file's cross-reference data before an
// object is first read, a walk stops before the parse it would start. The
// count is of objects parsed; a stream is counted once.
class QpdfReadCost {
 public:
  explicit QpdfReadCost(QPDF& pdf);
  // Counts what reading `object` makes qpdf parse (nothing for a direct
  // object or one counted before); returns the total so far.
  uint64_t charge(QPDFObjectHandle& object);
  // What charge(object) would add, counting nothing.
  uint64_t cost_of(QPDFObjectHandle& object) const;
  uint64_t total() const { return total_; }
  // The same file was opened afresh: every object costs again (the total
  // goes on).
  void forget_parsed() { counted_.clear(); }
  // Objects the cross-reference data lists.
  uint64_t listed() const { return listed_; }
  // The object stream the cross-reference data puts object `number` in; 0
  // for an object of its own (or one the data does not list).
  int stream_of(int number) const {
    const auto found = stream_of_.find(number);
    return found == stream_of_.end() ? 0 : found->second;
  }
  // For a fresh reading of the same file (the same cross-reference data):
  // nothing counted yet.
  void start_again() {
    counted_.clear();
    total_ = 0;
  }

 private:
  std::unordered_map<int, int> stream_of_;       // object number -> its object stream
  std::unordered_map<int, uint32_t> listed_in_;  // object stream -> objects it lists
  std::unordered_set<int> counted_;              // plain objects and streams
  uint64_t total_ = 0;
  uint64_t listed_ = 0;
};

// Destroys a document a walk of ours read with qpdf; after one that made
// qpdf parse many objects (`parsed`, as QpdfReadCost counts them) the freed
// memory goes back to the system: a long-lived process (the window) would
// otherwise keep the peak of every such walk.
void close_qpdf(std::unique_ptr<QPDF> pdf, uint64_t parsed);

// More parsed objects than a walk of ours lets qpdf hold at once: qpdf
// keeps some 4 KB per object, small or not (a 2,400-page manual with 24,600
// links makes 59,000 objects, 236 MB; a form of 120,000 one-widget fields
// 127,000 objects, 565 MB), so this is some 600 MB.
inline constexpr uint64_t kQpdfParseBudget = 150'000;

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

}  // namespace pdf_structure
