/*
 * Writes a qpdf document into a truncated file through a Pipeline that calls write(2) directly, so
 * a file-system failure keeps its errno. FdPipeline records the errno and throws WriteFailed to
 * stop the writer. write_qpdf then tells that case apart from qpdf's own exceptions by checking
 * sink.error() in its catch.
 */
#include "engine/qpdf_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Pipeline.hh>

#include <cerrno>
#include <exception>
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
      // Loops over partial writes and retries on EINTR. A zero-byte write is treated as EIO, so
      // the loop cannot spin without progress.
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

}  // namespace

util::Status write_qpdf(QPDF& pdf, const std::filesystem::path& out,
                        const std::function<void(QPDFWriter&)>& configure,
                        const std::string& log_prefix) {
  // Mode 0600 applies only when the file is created; O_TRUNC empties a file that already exists.
  util::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::filesystem::path folder = out.parent_path();
  if (!fd) return util::os_error(errno, {}, folder);
  FdPipeline sink(fd.get());
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    configure(writer);
    writer.write();
  } catch (const std::exception& e) {
    // The sink's error is checked first, so a write failure is reported as the OS error against
    // the folder, not logged as a qpdf failure, whatever exception carried it out.
    if (sink.error() != 0) return util::os_error(sink.error(), {}, folder);
    util::append_log(log_prefix + e.what());
    return util::make_error(std::string(kQpdfFailedPrefix) + e.what());
  }
  // Errors deferred by the file system can surface only at close. release() keeps UniqueFd from
  // closing the descriptor a second time; on the early returns UniqueFd closes it.
  if (::close(fd.release()) != 0) return util::os_error(errno, {}, folder);
  return util::Ok{};
}

}  // namespace engine
