// A JPEG quality for qpdf versions that cannot set one.
//
// qpdf's --optimize-images writes its pictures at its library's default
// quality, and Debian 12's qpdf 11.3 has no --jpeg-quality to change that.
// Here qpdf does the compression; then qpdf's library, in this process,
// reads the result, our own codec re-encodes its pictures, and the library
// writes the file again as qpdf's command does by default (object streams
// as they are, streams not recompressed). Only the data of a picture
// changes: its dictionary (masks, decode array, colour space,
// interpolation) is written back as it was read.
//
// Work files live in the data folder's `work` and are removed on every way
// out. No lock is taken; several runs may go on at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include "util/result.h"

namespace engine {

namespace fs = std::filesystem;

// A picture whose data may be re-encoded: a stream of the file, its size and
// its number of colour components (1 gray, 3 RGB).
struct JpegPicture {
  QPDFObjGen object;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
};

// The pictures of `pdf` whose data is JPEG alone with 8-bit DeviceGray,
// DeviceRGB or ICCBased (1 or 3 components) samples and no colour-transform
// override. A picture that serves as another's /SMask or /Mask is left out:
// masks keep their exact edges. Only objects outside object streams are
// read (a stream never sits in one), each once; a damaged object is passed
// over.
std::vector<JpegPicture> jpeg_pictures(QPDF& pdf);

// Runs qpdf with `compression_options` on `pdf`, then re-encodes the JPEG
// pictures of the result at `quality`, each only when that makes its data
// smaller. The result replaces `pdf` when it is smaller than `pdf`; otherwise
// `pdf` stays as it was. A picture the codec cannot read stays as it is, and
// so do all pictures of a file with more objects than a read of ours lets
// qpdf parse (pdf_structure::kQpdfParseBudget); qpdf's and the file system's
// failures are returned. `on_copies`: `pdf` is one of PDFium's copies of a
// file qpdf refused (check_qpdf_written).
util::Status compress_with_jpeg_quality(const fs::path& pdf,
                                        const std::vector<std::string>& compression_options,
                                        int quality, bool on_copies = false);

}  // namespace engine
