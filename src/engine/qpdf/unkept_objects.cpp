/*
 * Reads single PDF objects by parsing their text at the places qpdf's cross-reference table gives,
 * so qpdf does not keep them. The constructor copies that table into places_, sorted by number
 * then generation, and counts each object stream's members in listed_in_; find() binary-searches
 * the copy. read() sends an object of its own to read_own(), which falls back to qpdf's getObject
 * on any text that is not a plain "n g obj ... endobj". It sends an object-stream member to
 * stream(), which decodes and indexes a stream once and holds a few in recent_, the most recently
 * used first. work_ and parsed_alone_ count what reads cost, and context_ chooses which QPDF the
 * parsed references belong to.
 */
#include "engine/qpdf/unkept_objects.h"

#include <qpdf/Constants.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine/qpdf/qpdf_streams.h"

namespace engine {
namespace {

// A page's links rarely spread over more streams than this.
constexpr size_t kRecentStreams = 4;
// The most of one object stream decoded, and of the streams held at once:
// qpdf writes some hundred objects to a stream, a few hundred kilobytes;
// one padded to gigabytes is refused as damaged.
constexpr size_t kMaxStreamBytes = size_t{32} << 20;
// Checked together with the count: eviction below drops the oldest held streams until the held
// bytes fit, but the stream just decoded is always held.
constexpr size_t kMaxHeldBytes = size_t{64} << 20;

// qpdf looks for the header this far into the file, and counts offsets
// from where it starts.
constexpr size_t kHeaderSearch = 1024;

// More objects than a stream of this many bytes can list is a damaged count.
bool sane_count(long long count, size_t bytes) {
  // Every listed object takes at least one byte, so /N 500 in a 300-byte stream is refused. The
  // same test keeps /First and each pair's offset inside the data; an offset equal to the size is
  // still accepted.
  return count >= 0 && static_cast<unsigned long long>(count) <= bytes;
}

// A token too long for long long makes std::stoll throw std::out_of_range, still the
// std::exception that read() promises.
long long integer_token(QPDFTokenizer& tokenizer, const std::shared_ptr<InputSource>& input,
                        const std::string& where) {
  QPDFTokenizer::Token token = tokenizer.readToken(input, where);
  if (token.getType() != QPDFTokenizer::tt_integer)
    throw std::runtime_error(where + ": the list of objects is damaged");
  return std::stoll(token.getValue());
}

// strtoll saturates on overflow, so a huge token never matches the int it is compared with.
bool is_integer(const QPDFTokenizer::Token& token, int value) {
  return token.getType() == QPDFTokenizer::tt_integer &&
         std::strtoll(token.getValue().c_str(), nullptr, 10) == value;
}

bool is_word(const QPDFTokenizer::Token& token, std::string_view word) {
  return token.getType() == QPDFTokenizer::tt_word && token.getValue() == word;
}

// The extra 5 bytes let a "%PDF-" that starts at byte 1024 be read whole. When there is no header,
// offsets count from 0. Three junk bytes before the header give 3, and read_own() then seeks to 3
// + offset.
qpdf_offset_t header_offset(InputSource& file) {
  std::string head(kHeaderSearch + 5, '\0');
  file.seek(0, SEEK_SET);
  head.resize(file.read(head.data(), head.size()));
  const size_t at = head.find("%PDF-");
  return at == std::string::npos ? 0 : static_cast<qpdf_offset_t>(at);
}

}  // namespace

UnkeptObjectReader::UnkeptObjectReader(QPDF& pdf, std::shared_ptr<InputSource> file)
    : pdf_(pdf), file_(std::move(file)) {
  header_ = header_offset(*file_);
  const auto table = pdf.getXRefTable();
  places_.reserve(table.size());
  // getXRefTable is a std::map keyed by QPDFObjGen, so places_ fills in number-then-generation
  // order, which find() relies on.
  for (const auto& [id, entry] : table) {
    Place p{id.getObj(), id.getGen(), 0, 0};
    // Type 2 is an object-stream member and type 1 an object at a byte offset. Free entries (type
    // 0) are skipped, so read() gives null for them.
    if (entry.getType() == 2) {
      p.stream = entry.getObjStreamNumber();
      ++listed_in_[p.stream];
    } else if (entry.getType() == 1) {
      p.offset = entry.getOffset();
    } else {
      continue;
    }
    places_.push_back(p);
  }
}

// lower_bound with the same number-then-generation order as places_. A number that is listed only
// under another generation returns nullptr.
const UnkeptObjectReader::Place* UnkeptObjectReader::find(QPDFObjGen id) const {
  auto before = [](const Place& p, QPDFObjGen og) {
    return p.number != og.getObj() ? p.number < og.getObj() : p.generation < og.getGen();
  };
  auto at = std::lower_bound(places_.begin(), places_.end(), id, before);
  if (at == places_.end() || at->number != id.getObj() || at->generation != id.getGen())
    return nullptr;
  return &*at;
}

// places_ never changes after the constructor, so the index stays valid for the reader's life and
// can size a caller's marks by listed().
std::optional<size_t> UnkeptObjectReader::place_of(QPDFObjGen id) const {
  const Place* p = find(id);
  if (!p) return std::nullopt;
  return static_cast<size_t>(p - places_.data());
}

// The new QPDF has no file. The parse in read() and read_own() creates references inside it
// through context_, and qpdf resolves them as null.
void UnkeptObjectReader::keep_references_apart() {
  apart_ = std::make_unique<QPDF>();
  context_ = apart_.get();
}

void UnkeptObjectReader::forget_references() {
  if (!apart_) return;
  // Replacing the QPDF destroys the one that the earlier references belonged to. Reads made before
  // keep_references_apart() keep their references in pdf_.
  apart_ = std::make_unique<QPDF>();
  context_ = apart_.get();
}

std::vector<QPDFObjGen> UnkeptObjectReader::listed_in_file_order() const {
  std::vector<const Place*> order;
  order.reserve(places_.size());
  for (const Place& p : places_) order.push_back(&p);
  // Objects of their own have stream 0, so they come first, ordered by offset. Stream members all
  // have offset 0, so the stable sort keeps them in number order within each stream. For example,
  // (0,900) (7,0) (0,15) (3,0) become (0,15) (0,900) (3,0) (7,0).
  std::stable_sort(order.begin(), order.end(), [](const Place* a, const Place* b) {
    return std::pair(a->stream, a->offset) < std::pair(b->stream, b->offset);
  });
  std::vector<QPDFObjGen> out;
  out.reserve(order.size());
  for (const Place* p : order) out.emplace_back(p->number, p->generation);
  return out;
}

// Only generation 0 is looked up, the only generation an object-stream member has; any other
// object gives 0 either way.
int UnkeptObjectReader::stream_of(int number) const {
  const Place* p = find(QPDFObjGen(number, 0));
  return p ? p->stream : 0;
}

uint64_t UnkeptObjectReader::cost_of(const QPDFObjectHandle& object) const {
  return object.isIndirect() ? cost_of(object.getObjGen()) : 0;
}

uint64_t UnkeptObjectReader::cost_of(QPDFObjGen id) const {
  const Place* p = find(id);
  if (!p) return 0;
  // This matches the one unit read_own() adds to work_.
  if (p->stream == 0) return 1;
  // A held stream costs nothing more, because stream() only moves it to the front.
  for (const Stream& s : recent_)
    if (s.number == p->stream) return 0;
  // The same count that stream() adds to work_ when it decodes this stream; a member's stream is
  // always in listed_in_.
  return listed_in_.at(p->stream);
}

QPDFObjectHandle UnkeptObjectReader::read(QPDFObjectHandle object) {
  if (!object.isIndirect()) return object;
  return read(object.getObjGen());
}

QPDFObjectHandle UnkeptObjectReader::read(QPDFObjGen id) {
  const Place* place = find(id);
  // Free or unknown entries read as null, without asking qpdf.
  if (!place) return QPDFObjectHandle::newNull();
  if (place->stream == 0) return read_own(*place);
  const Stream& s = stream(place->stream);
  const auto at = s.offsets.find(id.getObj());
  if (at == s.offsets.end())
    throw std::runtime_error("object stream " + std::to_string(place->stream) +
                             " does not list object " + std::to_string(id.getObj()));
  // The reference from stream() stays valid here: deque push_front and pop_back never move the
  // elements that remain.
  s.input->seek(at->second, SEEK_SET);
  QPDFTokenizer tokenizer;
  bool empty = false;
  // Each read starts a fresh tokenizer at the member's start. parse stops after one object, so the
  // next member's text is not read.
  QPDFObjectHandle parsed = QPDFObjectHandle::parse(s.input, "object " + id.unparse(' '), tokenizer,
                                                    empty, nullptr, context_);
  if (empty) throw std::runtime_error("object " + id.unparse(' ') + " is empty");
  // A stream member adds nothing to work_ here; its cost was counted when the stream was decoded.
  ++parsed_alone_;
  return parsed;
}

// As qpdf reads an object of its own: "number generation obj", the object,
// "endobj". Anything else (a stream's data follows, the text is damaged)
// qpdf reads its own way, with its repairs and warnings. The strings of an
// encrypted file are left as the file holds them.
QPDFObjectHandle UnkeptObjectReader::read_own(const Place& place) {
  const QPDFObjGen id(place.number, place.generation);
  const std::string where = "object " + id.unparse(' ');
  // Counted before the checks, so a read that falls back to qpdf still counts as one unit of work.
  ++work_;
  file_->seek(header_ + place.offset, SEEK_SET);
  QPDFTokenizer tokenizer;
  if (!is_integer(tokenizer.readToken(file_, where), place.number) ||
      !is_integer(tokenizer.readToken(file_, where), place.generation) ||
      !is_word(tokenizer.readToken(file_, where), "obj"))
    return pdf_.getObject(id);
  // The same tokenizer carries on past "obj", so parse begins with the object itself.
  bool empty = false;
  QPDFObjectHandle parsed =
      QPDFObjectHandle::parse(file_, where, tokenizer, empty, nullptr, context_);
  if (empty || !is_word(tokenizer.readToken(file_, where), "endobj")) return pdf_.getObject(id);
  ++parsed_alone_;
  return parsed;
}

const UnkeptObjectReader::Stream& UnkeptObjectReader::stream(int number) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->number != number) continue;
    // A hit moves the stream to the front, so eviction drops the stream unused the longest.
    if (it != recent_.begin()) {
      Stream found = std::move(*it);
      recent_.erase(it);
      recent_.push_front(std::move(found));
    }
    return recent_.front();
  }
  // As qpdf reads an object stream: its dictionary says how many objects
  // it lists and where the first begins; the list pairs numbers and
  // offsets from there, the last pair of a number counting.
  const std::string where = "object stream " + std::to_string(number);
  // One unit of work per listed member, as cost_of() predicts; 1 for a stream the table lists
  // nothing in.
  work_ += listed_in_.count(number) ? listed_in_.at(number) : 1;
  // The object stream itself is resolved and kept by qpdf.
  QPDFObjectHandle held = pdf_.getObject(number, 0);
  if (!held.isStream()) throw std::runtime_error(where + " is not a stream");
  QPDFObjectHandle dict = held.getDict();
  QPDFObjectHandle count = dict.getKey("/N"), first = dict.getKey("/First");
  if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || !count.isInteger() || !first.isInteger())
    throw std::runtime_error(where + " is not an object stream");
  Stream s;
  s.number = number;
  // Asking for one byte past the cap tells a stream of exactly the cap apart from a larger one
  // that was cut off.
  auto data = decoded_up_to(held, kMaxStreamBytes + 1);
  if (!data || data->size() > kMaxStreamBytes) throw std::runtime_error(where + " is too large");
  const size_t size = data->size();
  // The data is copied into a qpdf Buffer, which BufferInputSource reads and which s.data keeps
  // alive for s.input.
  s.data = std::make_shared<Buffer>(size);
  std::copy(data->begin(), data->end(), s.data->getBuffer());
  data.reset();
  // Checking /First against the size here keeps size - /First on the offset test below from
  // wrapping below zero.
  if (!sane_count(count.getIntValue(), size) || !sane_count(first.getIntValue(), size))
    throw std::runtime_error(where + " is damaged");
  s.input = std::make_shared<BufferInputSource>(where, s.data.get());
  QPDFTokenizer tokenizer;
  // Members are read in stream order. A later pair for the same number overwrites an earlier one.
  for (long long i = 0; i < count.getIntValue(); ++i) {
    const long long object = integer_token(tokenizer, s.input, where);
    const long long offset = integer_token(tokenizer, s.input, where);
    // Bad pairs are skipped, not fatal: non-positive numbers, the stream's own number, numbers
    // past int range, or offsets beyond the data after /First. read() then throws only when such a
    // member is asked for.
    if (object <= 0 || object == number || object > INT32_MAX ||
        !sane_count(offset, size - static_cast<size_t>(first.getIntValue())))
      continue;
    // Offsets count from /First: with /First 40, the pair "12 100" puts object 12 at byte 140.
    s.offsets[static_cast<int>(object)] = first.getIntValue() + offset;
  }
  // The new stream's bytes are counted before eviction, so it always fits among the held streams.
  size_t held_bytes = size;
  for (const Stream& r : recent_) held_bytes += r.data->getSize();
  // Four held streams and a miss: the oldest goes, and the new one makes four again. Held bytes
  // over 64 MB drop more, oldest first.
  while (!recent_.empty() && (recent_.size() >= kRecentStreams || held_bytes > kMaxHeldBytes)) {
    held_bytes -= recent_.back().data->getSize();
    recent_.pop_back();
  }
  recent_.push_front(std::move(s));
  return recent_.front();
}

}  // namespace engine
