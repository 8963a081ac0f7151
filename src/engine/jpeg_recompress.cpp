/*
 * Compresses a PDF with qpdf's command and then re-encodes its lone-JPEG pictures at a given
 * quality. compress_with_jpeg_quality runs qpdf with the caller's options into a work file.
 * reencode_pictures opens that file with qpdf's library, takes the candidates from jpeg_pictures
 * and keeps each new encoding only when it is smaller. It writes a second work file only when some
 * picture changed. The chosen result replaces the original only when it is smaller and
 * check_qpdf_written accepts it. Otherwise the original is left untouched.
 */
#include "engine/jpeg_recompress.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/page_guards.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/qpdf/qpdf_write.h"
#include "engine/written_copies.h"
#include "pdfium/qpdf_file.h"
#include "platform/image_codec.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;
using util::Status;

// nullopt for a missing key or one that is not an integer.
std::optional<int64_t> integer_of(Handle dict, const char* key) {
  Handle v = dict.getKey(key);
  if (!v.isInteger()) return std::nullopt;
  return v.getIntValue();
}

bool is_name(Handle v, const char* name) { return v.isName() && v.getName() == name; }

// The number of colour channels the codec may write for the picture, or 0 for any other colour
// space. Only DeviceRGB, DeviceGray, or ICCBased with /N of 1 or 3 qualify.
int colour_components(Handle dict) {
  Handle cs = dict.getKey("/ColorSpace");
  if (is_name(cs, "/DeviceRGB")) return 3;
  if (is_name(cs, "/DeviceGray")) return 1;
  if (cs.isArray() && cs.getArrayNItems() == 2 && is_name(cs.getArrayItem(0), "/ICCBased")) {
    Handle profile = cs.getArrayItem(1);
    auto n = profile.isStream() ? integer_of(profile.getDict(), "/N") : std::nullopt;
    // A missing /N is nullopt, which equals neither 1 nor 3.
    if (n == 1 || n == 3) return static_cast<int>(*n);
  }
  return 0;
}

// Decode parameters that leave the colour transform to the JPEG's own
// markers, which is what the codec follows.
bool plain_decode_parms(Handle p) {
  // /ColorTransform would override the markers, so its presence disqualifies the picture.
  return p.isNull() || (p.isDictionary() && !p.hasKey("/ColorTransform"));
}

// True only for exactly one /DCTDecode, given as a name or a one-element array, with parameters
// that are null or a plain dictionary. An array of parameters may hold at most one entry.
bool jpeg_alone(Handle dict) {
  Handle f = dict.getKey("/Filter");
  const bool one_filter = is_name(f, "/DCTDecode") || (f.isArray() && f.getArrayNItems() == 1 &&
                                                       is_name(f.getArrayItem(0), "/DCTDecode"));
  if (!one_filter) return false;
  Handle p = dict.getKey("/DecodeParms");
  if (p.isArray())
    return p.getArrayNItems() <= 1 &&
           (p.getArrayNItems() == 0 || plain_decode_parms(p.getArrayItem(0)));
  return plain_decode_parms(p);
}

// The picture `dict` describes, or nullopt when it is none we re-encode.
std::optional<JpegPicture> picture_of(QPDFObjGen object, Handle dict) {
  if (!is_name(dict.getKey("/Subtype"), "/Image")) return std::nullopt;
  Handle image_mask = dict.getKey("/ImageMask");
  // Stencil masks and pictures used as another's /SMask or /Mask are never re-encoded.
  if (image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
  auto width = integer_of(dict, "/Width"), height = integer_of(dict, "/Height");
  // Each side must be between 1 and 65535, the range a JPEG frame header can hold.
  if (integer_of(dict, "/BitsPerComponent") != 8 || !width || !height || *width < 1 ||
      *height < 1 || *width > 65535 || *height > 65535 || !jpeg_alone(dict))
    return std::nullopt;
  const int components = colour_components(dict);
  if (components == 0) return std::nullopt;
  return JpegPicture{object, static_cast<uint32_t>(*width), static_cast<uint32_t>(*height),
                     components};
}

// What a JPEG's own header says, read without decoding it.
struct JpegFrame {
  int precision = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  bool jfif = false;
  bool adobe = false;
  // The one-byte identifier of each component, in frame order.
  std::string component_ids;
};

// Walks the marker segments from the start marker to the first start-of-frame and reads it.
// Hitting the end of data, an end-of-image or a start-of-scan first gives nullopt.
std::optional<JpegFrame> read_jpeg_frame(const std::string& b) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  JpegFrame frame;
  size_t pos = 2;
  while (pos < b.size()) {
    // Each marker begins with 0xFF, and any run of 0xFF fill bytes before it is skipped.
    if (byte(pos) != 0xFF) return std::nullopt;
    while (pos < b.size() && byte(pos) == 0xFF) ++pos;
    if (pos >= b.size()) return std::nullopt;
    const uint8_t marker = byte(pos++);
    // TEM, the restart markers and SOI carry no length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA || pos + 2 > b.size()) return std::nullopt;
    // The big-endian length counts its own two bytes, hence the segment is length - 2 bytes long.
    const size_t length = (byte(pos) << 8) | byte(pos + 1);
    if (length < 2 || pos + length > b.size()) return std::nullopt;
    const std::string segment = b.substr(pos + 2, length - 2);
    if (marker == 0xE0 && segment.compare(0, 5, std::string("JFIF\0", 5)) == 0) frame.jfif = true;
    if (marker == 0xEE && segment.compare(0, 5, "Adobe") == 0) frame.adobe = true;
    // C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 and CC (arithmetic
    // conditioning).
    const bool start_of_frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      // Precision (1 byte), height (2), width (2) and component count (1) take six bytes.
      if (segment.size() < 6) return std::nullopt;
      auto s = [&](size_t i) { return static_cast<uint8_t>(segment[i]); };
      frame.precision = s(0);
      frame.height = (s(1) << 8) | s(2);
      frame.width = (s(3) << 8) | s(4);
      frame.components = s(5);
      // Each component adds three bytes, so three components need 6 + 9 = 15.
      if (segment.size() < 6 + 3 * static_cast<size_t>(frame.components)) return std::nullopt;
      for (int c = 0; c < frame.components; ++c) frame.component_ids += segment[6 + 3 * c];
      return frame;
    }
    pos += length;
  }
  return std::nullopt;
}

// New data for one picture, or nullopt when it stays as it is: the data is
// not what the dictionary says, the codec cannot read it, or the new data
// is not smaller.
std::optional<std::string> reencoded(const std::string& data, const JpegPicture& picture,
                                     int quality) {
  // The JPEG's own header must match the dictionary's size and channel count at 8-bit precision.
  auto frame = read_jpeg_frame(data);
  if (!frame || frame->precision != 8 || frame->components != picture.components ||
      frame->width != picture.width || frame->height != picture.height)
    return std::nullopt;
  // Without JFIF or Adobe markers the file says RGB by its component names
  // only; readers differ there, so such a picture is not touched.
  if (frame->components == 3 && !frame->jfif && !frame->adobe && frame->component_ids == "RGB")
    return std::nullopt;
  auto image = platform::decode_image(data);
  if (!image || image->width != picture.width || image->height != picture.height)
    return std::nullopt;
  auto colour = picture.components == 1 ? platform::JpegColour::kGray : platform::JpegColour::kRgb;
  auto encoded = platform::encode_jpeg(image.value(), quality, colour);
  // Only a strictly smaller result is kept.
  if (!encoded || encoded->size() >= data.size()) return std::nullopt;
  return std::move(encoded.value());
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  // An unreadable file counts as size 0, which compress_with_jpeg_quality treats as unusable.
  return ec ? 0 : size;
}

// The raw (still encoded) data of a stream; nullopt when it cannot be read.
std::optional<std::string> raw_data(Handle stream) {
  try {
    std::shared_ptr<Buffer> data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Re-encodes the pictures of `pdf` into `out`. False: nothing changed and
// `out` was not written.
util::Result<bool> reencode_pictures(const fs::path& pdf, const fs::path& out, int quality) {
  std::string why;
  std::unique_ptr<QPDF> file = pdf_structure::open_qpdf_file(pdf, &why);
  // The reason from opening the file goes to the user behind the qpdf failure prefix.
  if (!file) return util::make_error(std::string(kQpdfFailedPrefix) + why);
  // Writing the file again parses every object it has.
  const uint64_t objects = file->getXRefTable().size();
  // Over the parse budget, nothing is re-encoded and the caller keeps qpdf's own output.
  if (objects > pdf_structure::kQpdfParseBudget) {
    util::append_log("壓縮：物件過多（" + std::to_string(objects) +
                     " 個），圖片品質維持 qpdf 的設定");
    pdf_structure::close_qpdf(std::move(file), 0);
    return false;
  }
  bool changed = false;
  for (const JpegPicture& p : jpeg_pictures(*file)) {
    Handle stream = file->getObject(p.object);
    auto data = raw_data(stream);
    if (!data) continue;
    auto smaller = reencoded(data.value(), p, quality);
    if (!smaller) continue;
    Handle dict = stream.getDict();
    // The filter and parameters stay, because the new data are still a lone DCT JPEG.
    stream.replaceStreamData(smaller.value(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    changed = true;
  }
  Status written = util::Ok{};
  if (changed) {
    // The options qpdf's command writes with when given none.
    written = write_qpdf(
        *file, out,
        [&](QPDFWriter& writer) { writer.setMinimumPDFVersion(file->getVersionAsPDFVersion()); },
        "壓縮寫檔失敗：");
  }
  // The file is closed before a write error is returned.
  pdf_structure::close_qpdf(std::move(file), objects);
  if (!written) return written.error();
  return changed;
}

}  // namespace

std::vector<JpegPicture> jpeg_pictures(QPDF& pdf) {
  // Two passes are needed because a mask may come before the picture that uses it. The first pass
  // records every stream and every /SMask or /Mask reference, and the second drops the masks.
  std::vector<std::pair<QPDFObjGen, Handle>> streams;
  std::set<QPDFObjGen> masks;
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    // Only type 1 (uncompressed) entries are read, because a stream cannot be stored in an object
    // stream.
    if (entry.getType() != 1) continue;
    try {
      Handle object = pdf.getObject(og);
      if (!object.isStream()) continue;
      Handle dict = object.getDict();
      for (const char* k : {"/SMask", "/Mask"}) {
        Handle m = dict.getKey(k);
        if (m.isIndirect()) masks.insert(m.getObjGen());
      }
      streams.emplace_back(og, dict);
    } catch (const std::exception&) {
    }
  }
  std::vector<JpegPicture> pictures;
  for (const auto& [og, dict] : streams) {
    if (masks.count(og)) continue;
    try {
      if (auto picture = picture_of(og, dict)) pictures.push_back(*picture);
    } catch (const std::exception&) {
    }
  }
  return pictures;
}

Status compress_with_jpeg_quality(const fs::path& pdf,
                                  const std::vector<std::string>& compression_options, int quality,
                                  bool on_copies) {
  util::WorkFiles files;
  const fs::path compressed = files.make("pdf");
  // The argument order is input, the caller's options, then the output file.
  std::vector<std::string> args = {path_to_qpdf_arg(pdf)};
  args.insert(args.end(), compression_options.begin(), compression_options.end());
  args.push_back(path_to_qpdf_arg(compressed));
  auto ran = run_qpdf(args);
  if (!ran) return ran.error();

  const fs::path reencoded_file = files.make("pdf");
  auto reencoded = reencode_pictures(compressed, reencoded_file, quality);
  if (!reencoded) return reencoded.error();
  // Without any re-encoded picture, qpdf's own output is the candidate.
  const fs::path& result = reencoded.value() ? reencoded_file : compressed;
  // Nothing is replaced when the candidate is empty, unreadable or not smaller than the original.
  if (size_or_zero(result) == 0 || size_or_zero(result) >= size_or_zero(pdf)) return util::Ok{};
  // qpdf can write a repaired file that no reader opens again.
  if (auto usable = check_qpdf_written(result, ran.value(), on_copies, file_page_count(pdf));
      !usable)
    return usable;
  // rename replaces the original only after every check has passed. Its failure is reported
  // against the original's folder.
  if (std::rename(result.c_str(), pdf.c_str()) != 0)
    return util::os_error(errno, {}, pdf.parent_path());
  return util::Ok{};
}

}  // namespace engine
