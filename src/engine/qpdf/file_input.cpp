/*
 * Gives qpdf a file to read through one 64 KiB window that pread refills only when the read
 * position falls outside it. Seek, rewind and unreadCh only move `at_` and never call the system.
 * read and findAndSkipNextEOL copy their bytes out of the window, with load refilling it first.
 * bytes_input instead hands qpdf bytes already in memory.
 */
#include "engine/qpdf/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace engine {
namespace {

constexpr size_t kWindow = 64 << 10;

}  // namespace

FileWindowInput::FileWindowInput(const std::filesystem::path& file)
    : name_(file.string()), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), window_(kWindow) {
  // The file's size is taken once, here, so a later seek from the end uses that size.
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), name_);
  size_ = st.st_size;
}

bool FileWindowInput::load() {
  // A position inside the window costs no system call. With a window of 0 to 65536 and `at_` at
  // 70000, the window is refilled starting at 70000.
  if (at_ >= window_start_ && at_ < window_start_ + static_cast<qpdf_offset_t>(window_len_))
    return true;
  // At or past the file's end nothing is read, so read returns fewer bytes than asked.
  if (at_ >= size_) return false;
  window_start_ = at_;
  window_len_ = 0;
  while (window_len_ < window_.size()) {
    const ssize_t n = ::pread(fd_.get(), window_.data() + window_len_, window_.size() - window_len_,
                              window_start_ + static_cast<qpdf_offset_t>(window_len_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), name_);
    // A short file ends the fill early, so `window_len_` can be less than the buffer's size.
    if (n == 0) break;
    window_len_ += static_cast<size_t>(n);
  }
  return window_len_ > 0;
}

size_t FileWindowInput::read(char* buffer, size_t length) {
  last_offset = at_;
  size_t done = 0;
  while (done < length && load()) {
    const size_t from = static_cast<size_t>(at_ - window_start_);
    // Copies at most to the window's end; the loop then loads the next window.
    const size_t n = std::min(length - done, window_len_ - from);
    std::memcpy(buffer + done, window_.data() + from, n);
    done += n;
    at_ += static_cast<qpdf_offset_t>(n);
  }
  return done;
}

void FileWindowInput::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t to = offset;
  if (whence == SEEK_CUR) to += at_;
  // Seeking past the end is allowed, and later reads there return nothing.
  if (whence == SEEK_END) to += size_;
  if (to < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
  at_ = to;
}

void FileWindowInput::unreadCh(char) {
  if (at_ > 0) --at_;
}

// As qpdf's file input does: the offset of the next end of line, the
// position after it and any end-of-line characters following it.
qpdf_offset_t FileWindowInput::findAndSkipNextEOL() {
  // Example: "ab\r\nc" from 0 finds 2, then skips the "\n" at 3, puts back "c" and leaves `at_` at
  // 4.
  while (load()) {
    const char* from = window_.data() + (at_ - window_start_);
    const char* end = window_.data() + window_len_;
    const char* eol = std::find_if(from, end, [](char c) { return c == '\r' || c == '\n'; });
    at_ += eol - from;
    // With no end of line in this window, `at_` now sits at the window's end, so the next load
    // reads on.
    if (eol == end) continue;
    const qpdf_offset_t found = at_;
    ++at_;
    char c = 0;
    while (read(&c, 1) == 1) {
      if (c != '\r' && c != '\n') {
        unreadCh(c);
        break;
      }
    }
    return found;
  }
  return at_;
}

std::shared_ptr<InputSource> bytes_input(std::string_view bytes) {
  auto buffer = std::make_shared<Buffer>(
      reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
  // The buffer lives as long as the input reading it.
  return std::shared_ptr<InputSource>(new BufferInputSource("document", buffer.get()),
                                      [buffer](InputSource* input) { delete input; });
}

}  // namespace engine
