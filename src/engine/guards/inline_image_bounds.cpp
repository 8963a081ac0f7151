#include "engine/guards/inline_image_bounds.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/qpdf/file_input.h"
#include "engine/qpdf/object_walk.h"
#include "engine/qpdf/qpdf_streams.h"
#include "engine/qpdf/qpdf_write.h"
#include "engine/qpdf/unkept_objects.h"
#include "engine/updates/update_target.h"
#include "pdfium/qpdf_file.h"
#include "util/os_error.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

constexpr uint64_t kMaxKept = uint64_t{128} << 20;
constexpr uint64_t kLaterFilters = uint64_t{1} << 20;

// An entry's value read as a PDF object; null when absent or unreadable.
Handle entry(const InlineImage& image, const char* full, const char* short_key) {
  auto it = image.entries.find(full);
  if (it == image.entries.end()) it = image.entries.find(short_key);
  if (it == image.entries.end()) return Handle::newNull();
  try {
    return Handle::parse(it->second);
  } catch (const std::exception&) {
    return Handle::newNull();
  }
}

uint64_t positive_integer(Handle v, uint64_t limit) {
  if (!v.isInteger()) return 0;
  const long long n = v.getIntValue();
  return n > 0 && static_cast<uint64_t>(n) <= limit ? static_cast<uint64_t>(n) : 0;
}

// The components of a picture's colour space; 32 (the most PDFium draws)
// when the space is a resource's or one not known here.
uint64_t components(Handle space) {
  Handle base = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
  if (!base.isName()) return 32;
  const std::string name = base.getName();
  if (name == "/G" || name == "/DeviceGray" || name == "/CalGray" || name == "/I" ||
      name == "/Indexed")
    return 1;
  if (name == "/RGB" || name == "/DeviceRGB" || name == "/CalRGB" || name == "/Lab") return 3;
  if (name == "/CMYK" || name == "/DeviceCMYK") return 4;
  return 32;
}

// The decoder qpdf knows the first filter by, when it is one PDFium decodes
// whole to find the picture's end (LZW only without parameters, which
// this cut does not carry over).
std::string first_filter(const InlineImage& image) {
  Handle filter = entry(image, "/Filter", "/F");
  Handle first = filter.isArray() && filter.getArrayNItems() > 0 ? filter.getArrayItem(0) : filter;
  if (!first.isName()) return {};
  const std::string name = first.getName();
  if (name == "/Fl" || name == "/FlateDecode") return "/FlateDecode";
  if ((name == "/LZW" || name == "/LZWDecode") && entry(image, "/DecodeParms", "/DP").isNull())
    return "/LZWDecode";
  return {};
}

bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether the content has "BI" standing as a word, as every inline
// picture begins: most content has none, and is not tokenized.
bool may_hold_inline_image(std::string_view t) {
  for (size_t at = t.find("BI"); at != std::string_view::npos; at = t.find("BI", at + 2)) {
    const bool before = at == 0 || is_white(t[at - 1]);
    const bool after = at + 2 < t.size() && (is_white(t[at + 2]) || t[at + 2] == '/');
    if (before && after) return true;
  }
  return false;
}

std::string flate(std::string_view data) {
  Pl_Buffer buffer("cut picture");
  Pl_Flate deflate("cut picture", &buffer, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  deflate.finish();
  std::unique_ptr<Buffer> held(buffer.getBuffer());
  return std::string(reinterpret_cast<const char*>(held->getBuffer()), held->getSize());
}

// The picture from BI to EI with its first filter's output cut to its
// bound; nullopt when that output stays within it (or cannot be read).
std::optional<std::string> cut_picture(const InlineImage& image) {
  const std::string decoder = first_filter(image);
  if (decoder.empty()) return std::nullopt;
  const uint64_t bound = inline_image_data_bound(image);
  if (bound == 0) return std::nullopt;
  auto decoded = decoded_up_to(image.data, Handle::newName(decoder), bound + 1);
  if (!decoded || decoded->size() <= bound) return std::nullopt;
  decoded->resize(bound);
  std::string out = "BI";
  for (const auto& [key, value] : image.entries) {
    if (key == "/L" || key == "/Length") continue;
    out += ' ' + key + ' ';
    if (key == "/F" || key == "/Filter") {
      Handle filter = entry(image, key.c_str(), key.c_str());
      if (filter.isArray()) {
        filter.setArrayItem(0, Handle::newName("/Fl"));
        out += filter.unparse();
      } else {
        out += "/Fl";
      }
    } else {
      out += value;
    }
  }
  out += " ID ";
  out += flate(*decoded);
  out += "\nEI";
  return out;
}

// Whether a stream's decoded data has "BI" anywhere in its first
// kMaxDecoded bytes, looked for as it is decoded, nothing of it kept: most
// content has none, and is decoded once. (A stop half-way would count as
// damaged data, a warning that keeps the file from being written.)
class HasBeginImage final : public Pipeline {
 public:
  HasBeginImage() : Pipeline("BI", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    if (seen_ + len > kMaxDecoded) {
      too_large_ = true;
      throw std::length_error("content too large");
    }
    seen_ += len;
    if (found_ || len == 0) return;
    const std::string_view chunk(reinterpret_cast<const char*>(data), len);
    found_ = (last_ == 'B' && chunk.front() == 'I') || chunk.find("BI") != std::string_view::npos;
    last_ = chunk.back();
  }
  void finish() override {}
  bool found() const { return found_ && !too_large_; }

 private:
  char last_ = 0;
  bool too_large_ = false;
  uint64_t seen_ = 0;
  bool found_ = false;
};

bool may_hold_begin_image(Handle stream) {
  HasBeginImage scan;
  try {
    bool filtered = false;
    stream.pipeStreamData(&scan, &filtered, 0, qpdf_dl_generalized, true, false);
  } catch (const std::exception&) {
  }
  return scan.found();
}

// Walks the page tree through objects read without qpdf keeping them (a
// long document of links never has qpdf hold all of it): every page's
// content, the forms and tiling patterns its resources name, and theirs.
// Annotations are not read: a file of many links would cost more to read
// than any picture in an appearance.
class InlineImageCutter {
 public:
  // `file` holds the bytes qpdf read as `pdf`.
  InlineImageCutter(QPDF& pdf, std::shared_ptr<InputSource> file) : reader_(pdf, std::move(file)) {}

  void cut_tree(Handle node, Handle inherited) {
    ObjectWalk::Step step(walk_, node);
    if (!step) return;
    Handle dict = reader_.read(node);
    if (!dict.isDictionary()) return;
    Handle own = dict.getKey("/Resources");
    Handle kids = reader_.read(dict.getKey("/Kids"));
    if (kids.isArray()) {
      // An entry that names nothing counts as none: the pages inherit.
      Handle resources = reader_.read(own).isNull() ? inherited : own;
      for (int i = 0; i < kids.getArrayNItems(); ++i) cut_tree(kids.getArrayItem(i), resources);
      return;
    }
    Handle contents = read_stream_or_array(dict.getKey("/Contents"));
    if (contents.isArray()) {
      for (int i = 0; i < contents.getArrayNItems(); ++i)
        cut_stream(read_stream_or_array(contents.getArrayItem(i)));
    } else {
      cut_stream(contents);
    }
    if (!cut_resources(own)) cut_resources(inherited);
  }

  bool changed() const { return changed_; }

  // `stream` is a stream, which is never in an object stream: qpdf reads
  // it as usual.
  void cut_stream(Handle stream) {
    if (!stream.isStream() || !done_.insert(stream.getObjGen()).second) return;
    if (!may_hold_begin_image(stream)) return;
    auto content = decoded_up_to(stream, kMaxDecoded + 1);
    if (!content || content->size() > kMaxDecoded) return;
    auto cut = cut_inline_images(*content);
    if (!cut) return;
    stream.replaceStreamData(*cut, Handle::newNull(), Handle::newNull());
    changed_ = true;
  }

 private:
  // What `object` names where it may be a stream: qpdf reads an object of
  // its own (once: the reader would parse a stream's dictionary before
  // handing it to qpdf), the reader one of an object stream, which is
  // never a stream.
  Handle read_stream_or_array(Handle object) {
    if (!object.isIndirect() || reader_.stream_of(object.getObjectID()) != 0)
      return reader_.read(object);
    return object;
  }

  void cut_form(Handle form) {
    ObjectWalk::Step step(walk_, form);
    if (!step || !form.isStream()) return;
    const bool fresh = !done_.count(form.getObjGen());
    cut_stream(form);
    if (fresh) cut_resources(form.getDict().getKey("/Resources"));
  }

  // Walks the resources `given` names, a dictionary of its own once;
  // answers false where it names nothing (null), as an absent entry.
  bool cut_resources(Handle given) {
    if (given.isIndirect()) {
      const auto [known, fresh] = resources_.try_emplace(given.getObjGen(), true);
      if (!fresh) return known->second;
      ObjectWalk::Step step(walk_, given);
      if (!step) {
        resources_.erase(known);  // another road may reach it within the walk's limits
        return true;
      }
      Handle resources = reader_.read(given);
      known->second = !resources.isNull();
      cut_named(resources);
      return known->second;
    }
    if (given.isNull()) return false;
    ObjectWalk::Step step(walk_, given);
    if (step) cut_named(given);
    return true;
  }

  // The forms and tiling patterns a resource dictionary names.
  void cut_named(Handle resources) {
    if (!resources.isDictionary()) return;
    for (const char* kind : {"/XObject", "/Pattern"}) {
      Handle named = reader_.read(resources.getKey(kind));
      if (!named.isDictionary()) continue;
      for (const auto& key : named.getKeys()) {
        Handle object = read_stream_or_array(named.getKey(key));
        if (!object.isIndirect() || done_.count(object.getObjGen()) || !object.isStream()) continue;
        if (kind == std::string_view("/XObject") &&
            !object.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
          continue;
        cut_form(object);
      }
    }
  }

  UnkeptObjectReader reader_;
  ObjectWalk walk_;
  std::set<QPDFObjGen> done_;             // streams read
  std::map<QPDFObjGen, bool> resources_;  // walked: whether each names anything
  bool changed_ = false;
};

// A file's objects of their own read one by one, at most.
constexpr size_t kMostOwnObjects = 100'000;

// Whether a stream's dictionary is that of content: a page's (nothing but
// its length and filters), a form's or a tiling pattern's. Any other
// stream (a font, a function, a profile) is data, never tokenized.
bool is_content(Handle dict) {
  if (dict.getKey("/Subtype").isNameAndEquals("/Form")) return true;
  if (dict.getKey("/PatternType").isInteger())
    return dict.getKey("/PatternType").getIntValue() == 1;
  for (const std::string& key : dict.getKeys())
    if (key != "/Length" && key != "/Filter" && key != "/DecodeParms" && key != "/DL") return false;
  return true;
}

}  // namespace

uint64_t inline_image_data_bound(const InlineImage& image) {
  constexpr uint64_t kSide = uint64_t{1} << 31;
  const uint64_t w = positive_integer(entry(image, "/Width", "/W"), kSide);
  const uint64_t h = positive_integer(entry(image, "/Height", "/H"), kSide);
  // A size PDFium cannot draw: nothing of the data is drawn.
  if (w == 0 || h == 0) return kMaxKept;
  Handle mask = entry(image, "/ImageMask", "/IM");
  const bool stencil = mask.isBool() && mask.getBoolValue();
  const uint64_t bits =
      stencil ? 1 : positive_integer(entry(image, "/BitsPerComponent", "/BPC"), 16);
  const uint64_t per_pixel =
      (stencil ? 1 : components(entry(image, "/ColorSpace", "/CS"))) * (bits == 0 ? 16 : bits);
  const uint64_t row = (w * per_pixel + 7) / 8 + 1;
  if (row > kMaxKept || h > kMaxKept / row) return kMaxKept;
  return std::min(kMaxKept, 2 * row * h + kLaterFilters);
}

std::optional<std::string> cut_inline_images(std::string_view t) {
  if (!may_hold_inline_image(t)) return std::nullopt;
  auto input = std::make_shared<BufferInputSource>("content", std::string(t));
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::string out;
  size_t copied = 0;
  bool changed = false;
  while (true) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
    if (token.getType() == QPDFTokenizer::tt_eof) break;
    if (token.getType() != QPDFTokenizer::tt_word || token.getValue() != "BI") continue;
    const size_t begin = static_cast<size_t>(input->getLastOffset());
    auto image = read_inline_image(t, tokenizer, input);
    const size_t end = static_cast<size_t>(input->tell());
    if (!image || begin < copied || end > t.size()) continue;
    auto cut = cut_picture(*image);
    if (!cut) continue;
    out.append(t.substr(copied, begin - copied));
    out += *cut;
    copied = end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(t.substr(copied));
  return out;
}

util::Status cut_overlong_inline_images(util::WorkFiles& files,
                                        const std::filesystem::path& working) {
  // The objects are read one by one from all over the file: from memory,
  // not a seek and a read each.
  const MappedFile bytes(working);
  std::unique_ptr<QPDF> pdf = bytes.open(working, nullptr);
  if (!pdf) return util::Ok{};
  const std::filesystem::path stage = files.make("pdf");
  try {
    InlineImageCutter cutter(*pdf, bytes.bytes().empty()
                                       ? std::make_shared<FileWindowInput>(working)
                                       : bytes_input(bytes.bytes()));
    std::vector<QPDFObjGen> own;
    bool packed = false;
    for (const auto& [id, entry] : pdf->getXRefTable()) {
      if (entry.getType() == 1) own.push_back(id);
      packed = packed || entry.getType() == 2;
    }
    if (packed && own.size() <= kMostOwnObjects) {
      // Streams are never in object streams: where those hold the rest,
      // the objects of their own are the streams, read without walking
      // the pages (whose object streams would each be decoded again).
      for (const QPDFObjGen& id : own) {
        Handle object = pdf->getObject(id);
        if (object.isStream() && is_content(object.getDict())) cutter.cut_stream(object);
      }
    } else {
      cutter.cut_tree(pdf->getRoot().getKey("/Pages"), Handle::newNull());
    }
    if (!cutter.changed() || pdf->anyWarnings()) return util::Ok{};
    // Streams are written as they are stored: none but the cut content is
    // decoded again.
    auto written = write_qpdf(
        *pdf, stage,
        [](QPDFWriter& writer) {
          writer.setDecodeLevel(qpdf_dl_none);
          writer.setObjectStreamMode(qpdf_o_preserve);
        },
        "行內圖片寫檔失敗：");
    if (!written) {
      std::remove(stage.c_str());
      if (written.error().kind == util::ErrorKind::kDiskFull) return written.error();
      return util::Ok{};
    }
    if (pdf->anyWarnings()) {
      std::remove(stage.c_str());
      return util::Ok{};
    }
  } catch (const std::exception&) {
    std::remove(stage.c_str());
    return util::Ok{};
  }
  if (std::rename(stage.c_str(), working.c_str()) != 0)
    return util::os_error(errno, {}, working.parent_path());
  return util::Ok{};
}

}  // namespace engine
