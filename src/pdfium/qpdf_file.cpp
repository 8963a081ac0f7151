/*
 * Opens PDFs with qpdf from a path or from bytes, reports whether a file is encrypted, and frees
 * qpdf's memory once a large parse is done. open_with and encryption_with each process a fresh
 * QPDF with warnings suppressed and turn a thrown std::exception into a null result or
 * kUnreadable. QpdfReadCost is built once from the cross-reference table, then charged for each
 * object reached, so every plain object or object stream is counted only once.
 */
#include "pdfium/qpdf_file.h"

#include <malloc.h>
#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <map>
#include <utility>

#include <qpdf/QPDFExc.hh>

namespace pdf_structure {
namespace {

template <typename Process>
std::unique_ptr<QPDF> open_with(Process process, std::string* why) {
  auto pdf = std::make_unique<QPDF>();
  try {
    pdf->setSuppressWarnings(true);
    process(*pdf);
    return pdf;
  } catch (const std::exception& e) {
    // Only std::exception is caught; its message goes to `why` when one is given.
    if (why) *why = e.what();
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<QPDF> open_qpdf_file(const std::filesystem::path& pdf, std::string* why) {
  return open_with([&](QPDF& q) { q.processFile(pdf.c_str()); }, why);
}

std::unique_ptr<QPDF> open_qpdf_bytes(std::string_view bytes, std::string* why) {
  return open_with([&](QPDF& q) { q.processMemoryFile("document", bytes.data(), bytes.size()); },
                   why);
}

QpdfReadCost::QpdfReadCost(QPDF& pdf) {
  for (const auto& [id, entry] : pdf.getXRefTable()) {
    ++listed_;
    // Type 2 entries live inside an object stream: map each to its stream and count the members of
    // that stream.
    if (entry.getType() != 2) continue;
    stream_of_[id.getObj()] = entry.getObjStreamNumber();
    ++listed_in_[entry.getObjStreamNumber()];
  }
}

uint64_t QpdfReadCost::charge(QPDFObjectHandle& object) {
  const uint64_t added = cost_of(object);
  // Nothing is recorded for an object that costs nothing, so the total is returned unchanged.
  if (added == 0) return total_;
  const int number = object.getObjectID();
  const auto in_stream = stream_of_.find(number);
  // Streams are kept apart from plain objects by their sign.
  counted_.insert(in_stream == stream_of_.end() ? number : -in_stream->second);
  total_ += added;
  return total_;
}

// A direct object costs 0 and a plain indirect object costs 1 the first time. An object in a
// stream costs the stream's whole member count: with three objects in stream 12, the first charges
// 3 and the other two charge 0.
uint64_t QpdfReadCost::cost_of(QPDFObjectHandle& object) const {
  if (!object.isIndirect()) return 0;
  const int number = object.getObjectID();
  const auto in_stream = stream_of_.find(number);
  if (in_stream == stream_of_.end()) return counted_.count(number) ? 0 : 1;
  if (counted_.count(-in_stream->second)) return 0;
  return listed_in_.at(in_stream->second);
}

void close_qpdf(std::unique_ptr<QPDF> pdf, uint64_t parsed) {
  pdf.reset();
  // Some 40 MB of qpdf's objects; trimming costs a few milliseconds.
  if (parsed > 10'000) malloc_trim(0);
}

namespace {

template <typename Process>
QpdfEncryption encryption_with(Process process) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    process(pdf);
    return pdf.isEncrypted() ? QpdfEncryption::kEncrypted : QpdfEncryption::kNone;
  } catch (const QPDFExc& e) {
    // Only qpdf's password error means kNeedsPassword; any other failure falls through to
    // kUnreadable.
    if (e.getErrorCode() == qpdf_e_password) return QpdfEncryption::kNeedsPassword;
  } catch (const std::exception&) {
  }
  return QpdfEncryption::kUnreadable;
}

}  // namespace

QpdfEncryption qpdf_encryption(const std::filesystem::path& pdf) {
  return encryption_with([&](QPDF& q) { q.processFile(pdf.c_str()); });
}

QpdfEncryption qpdf_encryption_of_bytes(std::string_view bytes) {
  return encryption_with(
      [&](QPDF& q) { q.processMemoryFile("document", bytes.data(), bytes.size()); });
}

}  // namespace pdf_structure
