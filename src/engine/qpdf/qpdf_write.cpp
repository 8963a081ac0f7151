#include "engine/qpdf/qpdf_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Pipeline.hh>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/qpdf/qpdf_runner.h"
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

// qpdf's writer hands on a file a few bytes at a time: they reach the
// file in blocks. A failed write ends the writer where it happens; the
// last block's, at finish(), which qpdf also calls while it unwinds, is
// kept for error().
class FdPipeline final : public Pipeline {
 public:
  explicit FdPipeline(int fd) : Pipeline("output", nullptr), fd_(fd) { block_.reserve(kBlock); }
  void write(unsigned char const* data, size_t len) override {
    if (block_.size() + len > kBlock) {
      flush();
      if (error_ != 0) throw WriteFailed(error_);
    }
    if (len >= kBlock) {
      put(data, len);
      if (error_ != 0) throw WriteFailed(error_);
    } else {
      block_.append(reinterpret_cast<const char*>(data), len);
    }
  }
  void finish() override { flush(); }
  int error() const { return error_; }

 private:
  static constexpr size_t kBlock = 1 << 16;
  void flush() {
    put(reinterpret_cast<const unsigned char*>(block_.data()), block_.size());
    block_.clear();
  }
  // Writes unless a write failed before; the failure is kept.
  void put(unsigned char const* data, size_t len) {
    while (len > 0 && error_ == 0) {
      const ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return;
      }
      data += n;
      len -= static_cast<size_t>(n);
    }
  }
  int fd_;
  int error_ = 0;
  std::string block_;
};

}  // namespace

util::Status write_qpdf(QPDF& pdf, const std::filesystem::path& out,
                        const std::function<void(QPDFWriter&)>& configure,
                        const std::string& log_prefix) {
  util::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::filesystem::path folder = out.parent_path();
  if (!fd) return util::os_error(errno, {}, folder);
  FdPipeline sink(fd.get());
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    configure(writer);
    writer.write();
    sink.finish();
    if (sink.error() != 0) return util::os_error(sink.error(), {}, folder);
  } catch (const std::exception& e) {
    if (sink.error() != 0) return util::os_error(sink.error(), {}, folder);
    util::append_log(log_prefix + e.what());
    return util::make_error(std::string(kQpdfFailedPrefix) + e.what());
  }
  if (::close(fd.release()) != 0) return util::os_error(errno, {}, folder);
  return util::Ok{};
}

}  // namespace engine
