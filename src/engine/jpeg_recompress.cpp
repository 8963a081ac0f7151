#include "engine/jpeg_recompress.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/page_guards.h"
#include "engine/qpdf_runner.h"
#include "engine/written_copies.h"
#include "platform/file_ops.h"
#include "platform/image_codec.h"
#include "util/data_folder.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace {

using nlohmann::json;
using util::make_error;
using util::Status;

// "12 0 R" -> object and generation.
std::optional<std::pair<uint32_t, uint32_t>> parse_reference(const json& v) {
  if (!v.is_string()) return std::nullopt;
  unsigned long object = 0, generation = 0;
  char r = 0, extra = 0;
  const std::string& s = v.get_ref<const std::string&>();
  if (std::sscanf(s.c_str(), "%lu %lu %c%c", &object, &generation, &r, &extra) != 3 || r != 'R')
    return std::nullopt;
  return std::pair{static_cast<uint32_t>(object), static_cast<uint32_t>(generation)};
}

const json* object_entry(const json& objects, const json& reference) {
  if (!parse_reference(reference)) return nullptr;
  auto it = objects.find("obj:" + reference.get<std::string>());
  return it == objects.end() ? nullptr : &*it;
}

// A direct value, or the value an indirect reference points at.
const json* resolved(const json& objects, const json& v) {
  if (!parse_reference(v)) return &v;
  const json* entry = object_entry(objects, v);
  if (!entry || !entry->contains("value")) return nullptr;
  return &(*entry)["value"];
}

const json* stream_dict(const json& entry) {
  if (!entry.is_object() || !entry.contains("stream")) return nullptr;
  const json& stream = entry["stream"];
  if (!stream.is_object() || !stream.contains("dict") || !stream["dict"].is_object())
    return nullptr;
  return &stream["dict"];
}

std::optional<int64_t> integer_of(const json& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

int colour_components(const json& objects, const json& dict) {
  auto it = dict.find("/ColorSpace");
  if (it == dict.end()) return 0;
  const json* cs = resolved(objects, *it);
  if (!cs) return 0;
  if (*cs == "/DeviceRGB") return 3;
  if (*cs == "/DeviceGray") return 1;
  if (cs->is_array() && cs->size() == 2 && (*cs)[0] == "/ICCBased") {
    const json* profile = object_entry(objects, (*cs)[1]);
    const json* profile_dict = profile ? stream_dict(*profile) : nullptr;
    auto n = profile_dict ? integer_of(*profile_dict, "/N") : std::nullopt;
    if (n == 1 || n == 3) return static_cast<int>(*n);
  }
  return 0;
}

// Decode parameters that leave the colour transform to the JPEG's own
// markers, which is what the codec follows.
bool plain_decode_parms(const json& p) {
  return p.is_null() || (p.is_object() && !p.contains("/ColorTransform"));
}

bool jpeg_alone(const json& dict) {
  auto f = dict.find("/Filter");
  if (f == dict.end()) return false;
  const bool one_filter =
      *f == "/DCTDecode" || (f->is_array() && f->size() == 1 && (*f)[0] == "/DCTDecode");
  if (!one_filter) return false;
  auto p = dict.find("/DecodeParms");
  if (p == dict.end()) return true;
  if (p->is_array()) return p->size() <= 1 && (p->empty() || plain_decode_parms((*p)[0]));
  return plain_decode_parms(*p);
}

// What a JPEG's own header says, read without decoding it.
struct JpegFrame {
  int precision = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  bool jfif = false;
  bool adobe = false;
  std::string component_ids;
};

std::optional<JpegFrame> read_jpeg_frame(const std::string& b) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  JpegFrame frame;
  size_t pos = 2;
  while (pos < b.size()) {
    if (byte(pos) != 0xFF) return std::nullopt;
    while (pos < b.size() && byte(pos) == 0xFF) ++pos;
    if (pos >= b.size()) return std::nullopt;
    const uint8_t marker = byte(pos++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA || pos + 2 > b.size()) return std::nullopt;
    const size_t length = (byte(pos) << 8) | byte(pos + 1);
    if (length < 2 || pos + length > b.size()) return std::nullopt;
    const std::string segment = b.substr(pos + 2, length - 2);
    if (marker == 0xE0 && segment.compare(0, 5, std::string("JFIF\0", 5)) == 0) frame.jfif = true;
    if (marker == 0xEE && segment.compare(0, 5, "Adobe") == 0) frame.adobe = true;
    const bool start_of_frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      if (segment.size() < 6) return std::nullopt;
      auto s = [&](size_t i) { return static_cast<uint8_t>(segment[i]); };
      frame.precision = s(0);
      frame.height = (s(1) << 8) | s(2);
      frame.width = (s(3) << 8) | s(4);
      frame.components = s(5);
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
  if (!encoded || encoded->size() >= data.size()) return std::nullopt;
  return std::move(encoded.value());
}

util::Result<json> qpdf_json(const std::vector<std::string>& args) {
  auto out = run_qpdf_capture(args);
  if (!out) return out.error();
  json parsed = json::parse(out->out, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("qpdf") || !parsed["qpdf"].is_array() ||
      parsed["qpdf"].size() != 2 || !parsed["qpdf"][1].is_object())
    return make_error(std::string(kQpdfFailedPrefix) + "JSON", "unexpected qpdf JSON");
  return parsed;
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Re-encodes the pictures of `pdf` into `out`. False: nothing changed and
// `out` was not written.
util::Result<bool> reencode_pictures(util::WorkFiles& files, const fs::path& pdf,
                                     const fs::path& out, int quality) {
  auto listed = qpdf_json({"--json-output", path_to_qpdf_arg(pdf), "-", "--decode-level=none",
                           "--json-stream-data=none"});
  if (!listed) return listed.error();
  const std::vector<JpegPicture> pictures = jpeg_pictures(listed.value()["qpdf"][1]);
  if (pictures.empty()) return false;

  // The raw data of those pictures, one file each: "<prefix>-<object>".
  const fs::path prefix = files.make("data");
  std::vector<std::string> args = {
      "--json-output",       path_to_qpdf_arg(pdf),     "-",
      "--decode-level=none", "--json-stream-data=file", "--json-stream-prefix=" + prefix.native()};
  for (const auto& p : pictures) {
    args.push_back("--json-object=" + std::to_string(p.object) + "," +
                   std::to_string(p.generation));
    files.add(prefix.native() + "-" + std::to_string(p.object));
  }
  auto dumped = qpdf_json(args);
  if (!dumped) return dumped.error();
  json& objects = dumped.value()["qpdf"][1];

  json changed = json::object();
  for (const auto& p : pictures) {
    auto entry = objects.find(p.key);
    if (entry == objects.end() || !stream_dict(*entry)) continue;
    const json& stream = (*entry)["stream"];
    if (!stream.contains("datafile") || !stream["datafile"].is_string()) continue;
    const fs::path datafile = stream["datafile"].get<std::string>();
    if (datafile != prefix.native() + "-" + std::to_string(p.object)) files.add(datafile);
    // A dictionary that came through with replaced bytes would be written
    // back altered: such a picture stays as it is.
    if (stream["dict"].dump(-1, ' ', false, json::error_handler_t::replace).find("\xEF\xBF\xBD") !=
        std::string::npos)
      continue;
    auto data = platform::read_file(datafile);
    if (!data) return data.error();
    auto smaller = reencoded(data.value(), p, quality);
    if (!smaller) continue;
    if (auto written = platform::replace_file_whole(datafile, smaller.value()); !written)
      return written.error();
    changed[p.key] = {{"stream", {{"dict", stream["dict"]}, {"datafile", datafile.native()}}}};
  }
  if (changed.empty()) return false;

  json update = dumped.value();
  update["qpdf"][1] = std::move(changed);
  std::string text;
  try {
    text = update.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    // A data folder whose name is not UTF-8 cannot be named in JSON.
    return false;
  }
  const fs::path update_file = files.make("json");
  if (auto written = platform::replace_file_whole(update_file, text); !written)
    return written.error();
  if (auto ran = run_qpdf({path_to_qpdf_arg(pdf), "--update-from-json=" + update_file.native(),
                           path_to_qpdf_arg(out)});
      !ran)
    return ran.error();
  return true;
}

}  // namespace

std::vector<JpegPicture> jpeg_pictures(const json& objects) {
  std::vector<JpegPicture> pictures;
  if (!objects.is_object()) return pictures;
  std::set<std::string> masks;
  for (const auto& [key, entry] : objects.items()) {
    const json* dict = stream_dict(entry);
    if (!dict) continue;
    for (const char* k : {"/SMask", "/Mask"}) {
      auto m = dict->find(k);
      if (m != dict->end() && parse_reference(*m)) masks.insert("obj:" + m->get<std::string>());
    }
  }
  for (const auto& [key, entry] : objects.items()) {
    const json* dict = stream_dict(entry);
    if (!dict || masks.count(key) || key.rfind("obj:", 0) != 0) continue;
    auto ref = parse_reference(json(key.substr(4)));
    if (!ref) continue;
    auto subtype = dict->find("/Subtype");
    if (subtype == dict->end() || *subtype != "/Image") continue;
    auto image_mask = dict->find("/ImageMask");
    if (image_mask != dict->end() && *image_mask == true) continue;
    auto width = integer_of(*dict, "/Width"), height = integer_of(*dict, "/Height");
    if (integer_of(*dict, "/BitsPerComponent") != 8 || !width || !height || *width < 1 ||
        *height < 1 || *width > 65535 || *height > 65535 || !jpeg_alone(*dict))
      continue;
    const int components = colour_components(objects, *dict);
    if (components == 0) continue;
    pictures.push_back({key, ref->first, ref->second, static_cast<uint32_t>(*width),
                        static_cast<uint32_t>(*height), components});
  }
  return pictures;
}

util::Result<bool> names_jpeg_filter(const fs::path& pdf) {
  auto bytes = platform::read_file(pdf);
  if (!bytes) return bytes.error();
  // qpdf writes names in their plain form, and stream dictionaries never
  // sit inside object streams, so the name shows in the file's bytes. A
  // name that merely begins so (/DCTDecodeX) is another name.
  static constexpr std::string_view kName = "/DCTDecode";
  const std::string_view text(bytes.value());
  for (size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + 1)) {
    const size_t end = at + kName.size();
    if (end == text.size()) return true;
    const char c = text[end];
    const bool name_goes_on = std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '_' ||
                              c == '-' || c == '.' || c == '+' || c == '*';
    if (!name_goes_on) return true;
  }
  return false;
}

Status compress_with_jpeg_quality(const fs::path& pdf,
                                  const std::vector<std::string>& compression_options, int quality,
                                  bool on_copies) {
  util::WorkFiles files;
  const fs::path compressed = files.make("pdf");
  std::vector<std::string> args = {path_to_qpdf_arg(pdf)};
  args.insert(args.end(), compression_options.begin(), compression_options.end());
  args.push_back(path_to_qpdf_arg(compressed));
  auto ran = run_qpdf(args);
  if (!ran) return ran.error();

  // Only a file that names the JPEG filter can hold a JPEG picture: without
  // one the JSON listing of every object is not worth its cost.
  bool changed = false;
  const fs::path reencoded_file = files.make("pdf");
  auto names = names_jpeg_filter(compressed);
  if (!names) return names.error();
  if (names.value()) {
    auto reencoded = reencode_pictures(files, compressed, reencoded_file, quality);
    if (!reencoded) return reencoded.error();
    changed = reencoded.value();
  }
  const fs::path& result = changed ? reencoded_file : compressed;
  if (size_or_zero(result) == 0 || size_or_zero(result) >= size_or_zero(pdf)) return util::Ok{};
  // qpdf can write a repaired file that no reader opens again.
  if (auto usable = check_qpdf_written(result, ran.value(), on_copies, file_page_count(pdf));
      !usable)
    return usable;
  if (std::rename(result.c_str(), pdf.c_str()) != 0)
    return util::os_error(errno, {}, pdf.parent_path());
  return util::Ok{};
}

}  // namespace engine
