#include "engine/qpdf_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <stdexcept>

#include "engine/qpdf_runner.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace engine {
namespace {

// Thrown out of the writer when the file cannot take more bytes.
struct WriteFailed : std::runtime_error {
  explicit WriteFailed(int e) : std::runtime_error("write failed"), err(e) {}
  int err;
};

class FdPipeline final : public Pipeline {
 public:
  explicit FdPipeline(int fd) : Pipeline("output", nullptr), fd_(fd) {}
  void write(unsigned char const* data, size_t len) override {
    while (len > 0) {
      const ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        throw WriteFailed(error_);
      }
      data += n;
      len -= static_cast<size_t>(n);
    }
  }
  void finish() override {}
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Collects decoded stream data up to a size.
class CappedString final : public Pipeline {
 public:
  CappedString(std::string& out, size_t cap) : Pipeline("decoded", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > cap_ - out_.size()) throw std::length_error("stream too large");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t cap_;
};

}  // namespace

std::optional<std::string> decoded_stream(QPDFObjectHandle stream, size_t cap) {
  std::string out;
  try {
    CappedString sink(out, cap);
    bool filtered = false;
    if (!stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true, false) || !filtered)
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

util::Status write_qpdf_file(QPDF& pdf, const std::filesystem::path& out) {
  util::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::filesystem::path folder = out.parent_path();
  if (!fd) return util::os_error(errno, {}, folder);
  FdPipeline sink(fd.get());
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
  } catch (const std::exception& e) {
    if (sink.error() != 0) return util::os_error(sink.error(), {}, folder);
    util::append_log(std::string("灰階寫檔失敗：") + e.what());
    return util::make_error(std::string(kQpdfFailedPrefix) + e.what());
  }
  if (::close(fd.release()) != 0) return util::os_error(errno, {}, folder);
  return util::Ok{};
}

}  // namespace engine
