/*
 * Decodes stream data through qpdf into one of two sinks, and writes whole files with object
 * streams. CappedString fails the whole decoding once data passes its cap; BoundedString keeps
 * what fits, then throws to stop qpdf at its bound and remembers that it did, so decoded_up_to can
 * tell a stop it asked for from damage. The form for bytes that are no stream of a file wraps them
 * in a stream of a throwaway empty document.
 */
#include "engine/qpdf/qpdf_streams.h"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/qpdf/qpdf_write.h"

namespace engine {
namespace {

// Collects decoded stream data up to a size.
class CappedString final : public Pipeline {
 public:
  CappedString(std::string& out, size_t cap) : Pipeline("decoded", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    // Compared as the room left, which cannot wrap since every append keeps the size within the
    // cap: cap 10, size 8, len 3 throws.
    if (len > cap_ - out_.size()) throw std::length_error("stream too large");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t cap_;
};

// Thrown by BoundedString: the bound is reached, nothing more is wanted.
class BoundReached final : public std::exception {
 public:
  const char* what() const noexcept override { return "decoded data reached its bound"; }
};

// Collects decoded data up to a size and stops the decoding there.
class BoundedString final : public Pipeline {
 public:
  BoundedString(std::string& out, size_t bound)
      : Pipeline("bounded", nullptr), out_(out), bound_(bound) {}
  void write(unsigned char const* data, size_t len) override {
    if (reached_) throw BoundReached();
    const size_t room = bound_ - out_.size();
    out_.append(reinterpret_cast<const char*>(data), std::min(len, room));
    // Bound 10, size 8, len 5: two bytes are kept and decoding stops; len 2 fills the bound
    // exactly without counting as reached.
    if (len > room) {
      reached_ = true;
      throw BoundReached();
    }
  }
  void finish() override {}
  bool reached() const { return reached_; }

 private:
  std::string& out_;
  size_t bound_;
  bool reached_ = false;
};

}  // namespace

std::optional<std::string> decoded_up_to(QPDFObjectHandle stream, size_t bound,
                                         qpdf_stream_decode_level_e level) {
  std::string out;
  BoundedString sink(out, bound);
  try {
    bool filtered = false;
    // qpdf reports the stop as a failed decoding, with what came before it
    // already delivered.
    if (stream.pipeStreamData(&sink, &filtered, 0, level, true, false) && filtered) return out;
  } catch (const std::exception&) {
  }
  // A stop at the bound counts as success even when qpdf reported a failure or an exception came
  // through.
  if (sink.reached()) return out;
  return std::nullopt;
}

std::optional<std::string> decoded_up_to(std::string_view data, QPDFObjectHandle filter,
                                         size_t bound) {
  try {
    // The holder lives only within this try, and the decoding finishes inside it.
    QPDF holder;
    holder.setSuppressWarnings(true);
    holder.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&holder, std::string(data));
    stream.getDict().replaceKey("/Filter", filter);
    return decoded_up_to(stream, bound);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> decoded_stream(QPDFObjectHandle stream, size_t cap,
                                          qpdf_stream_decode_level_e level) {
  std::string out;
  try {
    CappedString sink(out, cap);
    bool filtered = false;
    // Unfiltered means qpdf could not apply the filters at this level; its raw bytes are refused.
    if (!stream.pipeStreamData(&sink, &filtered, 0, level, true, false) || !filtered)
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

util::Status write_qpdf_file(QPDF& pdf, const std::filesystem::path& out) {
  return write_qpdf(
      pdf, out, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); },
      "灰階寫檔失敗：");
}

}  // namespace engine
