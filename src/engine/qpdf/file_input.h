// Inputs for qpdf's tokenizer and parser. A file is read through a window
// of its bytes (pread into a buffer of 64 KiB): qpdf's own file input asks
// the system where the file stands at every token (some 35 calls an
// object), which on a walk that reads objects one at a time costs more
// than the parsing.
#pragma once

#include <qpdf/Types.h>
#include <qpdf/InputSource.hh>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"

namespace engine {

class FileWindowInput : public InputSource {
 public:
  // Throws (std::runtime_error) where the file cannot be opened.
  explicit FileWindowInput(const std::filesystem::path& file);

  qpdf_offset_t findAndSkipNextEOL() override;
  const std::string& getName() const override { return name_; }
  qpdf_offset_t tell() override { return at_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { at_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char) override;

 private:
  // Makes the window hold `at_`; false at the file's end.
  bool load();

  std::string name_;
  util::UniqueFd fd_;
  qpdf_offset_t size_ = 0;
  qpdf_offset_t at_ = 0;
  std::vector<char> window_;
  qpdf_offset_t window_start_ = 0;
  size_t window_len_ = 0;
};

// Bytes in memory as qpdf's input, not copied: they outlive it.
std::shared_ptr<InputSource> bytes_input(std::string_view bytes);

}  // namespace engine
