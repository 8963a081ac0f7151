/*
 * Gets a stream's decoded data as a string bounded by a cap, and writes a document with generated
 * object streams through write_qpdf.
 */
#include "engine/qpdf_streams.h"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/qpdf_write.h"

namespace engine {
namespace {

// Collects decoded stream data up to a size.
class CappedString final : public Pipeline {
 public:
  CappedString(std::string& out, size_t cap) : Pipeline("decoded", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    // out_ never grows past cap_, so the subtraction cannot wrap. With a cap of 10, 8 bytes held
    // and 3 more arriving, 3 > 2 throws, and qpdf's piping stops.
    if (len > cap_ - out_.size()) throw std::length_error("stream too large");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t cap_;
};

}  // namespace

std::optional<std::string> decoded_stream(QPDFObjectHandle stream, size_t cap,
                                          qpdf_stream_decode_level_e level) {
  std::string out;
  try {
    CappedString sink(out, cap);
    bool filtered = false;
    // With filtered false, qpdf could not decode the data at `level`. The raw bytes it may have
    // written are dropped by returning nullopt.
    if (!stream.pipeStreamData(&sink, &filtered, 0, level, true, false) || !filtered)
      return std::nullopt;
  } catch (const std::exception&) {
    // The cap's length_error lands here too, so the caller sees "too large" the same as
    // "undecodable".
    return std::nullopt;
  }
  return out;
}

util::Status write_qpdf_file(QPDF& pdf, const std::filesystem::path& out) {
  // qpdf_o_generate makes the writer pack objects into object streams.
  return write_qpdf(
      pdf, out, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); },
      "灰階寫檔失敗：");
}

}  // namespace engine
