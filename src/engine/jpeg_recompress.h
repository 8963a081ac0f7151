// A JPEG quality for qpdf versions that cannot set one.
//
// qpdf's --optimize-images writes its pictures at its library's default
// quality, and Debian 12's qpdf 11.3 has no --jpeg-quality to change that.
// Here qpdf does the compression, its JSON form of the file names the
// pictures and hands over their data, our own codec re-encodes them, and
// qpdf puts the new data back with --update-from-json. Only the data of a
// picture changes: its dictionary (masks, decode array, colour space,
// interpolation) is written back as it was read.
//
// Work files live in the data folder's `work` and are removed on every way
// out. No lock is taken; several runs may go on at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace engine {

namespace fs = std::filesystem;

// A picture whose data may be re-encoded: a stream of the file, its size and
// its number of colour components (1 gray, 3 RGB).
struct JpegPicture {
  std::string key;  // "obj:12 0 R"
  uint32_t object = 0;
  uint32_t generation = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
};

// The pictures among qpdf's JSON "objects" (the second item of its "qpdf"
// list) whose data is JPEG alone with 8-bit DeviceGray, DeviceRGB or
// ICCBased (1 or 3 components) samples and no colour-transform override. A
// picture that serves as another's /SMask or /Mask is left out: masks keep
// their exact edges.
std::vector<JpegPicture> jpeg_pictures(const nlohmann::json& objects);

// Whether the file's bytes name the JPEG filter (/DCTDecode) anywhere: a
// file written by qpdf without that name holds no JPEG picture.
util::Result<bool> names_jpeg_filter(const fs::path& pdf);

// Runs qpdf with `compression_options` on `pdf`, then re-encodes the JPEG
// pictures of the result at `quality`, each only when that makes its data
// smaller. The result replaces `pdf` when it is smaller than `pdf`; otherwise
// `pdf` stays as it was. A picture the codec cannot read stays as it is;
// qpdf's and the file system's failures are returned. `on_copies`: `pdf` is
// one of PDFium's copies of a file qpdf refused (check_qpdf_written).
util::Status compress_with_jpeg_quality(const fs::path& pdf,
                                        const std::vector<std::string>& compression_options,
                                        int quality, bool on_copies = false);

}  // namespace engine
