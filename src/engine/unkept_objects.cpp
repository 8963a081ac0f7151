#include "engine/unkept_objects.h"

#include <qpdf/Constants.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/qpdf_streams.h"

namespace engine {
namespace {

// A page's links rarely spread over more streams than this.
constexpr size_t kRecentStreams = 4;
// The most of one object stream decoded, and of the streams held at once:
// qpdf writes some hundred objects to a stream, a few hundred kilobytes;
// one padded to gigabytes is refused as damaged.
constexpr size_t kMaxStreamBytes = size_t{32} << 20;
constexpr size_t kMaxHeldBytes = size_t{64} << 20;

// More objects than a stream of this many bytes can list is a damaged count.
bool sane_count(long long count, size_t bytes) {
  return count >= 0 && static_cast<unsigned long long>(count) <= bytes;
}

long long integer_token(QPDFTokenizer& tokenizer, const std::shared_ptr<InputSource>& input,
                        const std::string& where) {
  QPDFTokenizer::Token token = tokenizer.readToken(input, where);
  if (token.getType() != QPDFTokenizer::tt_integer)
    throw std::runtime_error(where + ": the list of objects is damaged");
  return std::stoll(token.getValue());
}

}  // namespace

UnkeptObjectReader::UnkeptObjectReader(QPDF& pdf, const pdfium::QpdfReadCost& layout)
    : pdf_(pdf), layout_(layout) {}

QPDFObjectHandle UnkeptObjectReader::read(QPDFObjectHandle object) {
  if (!object.isIndirect()) return object;
  const QPDFObjGen id = object.getObjGen();
  const int in = layout_.stream_of(id.getObj());
  if (in == 0 || id.getGen() != 0) return object;
  const Stream& s = stream(in);
  const auto at = s.offsets.find(id.getObj());
  if (at == s.offsets.end())
    throw std::runtime_error("object stream " + std::to_string(in) + " does not list object " +
                             std::to_string(id.getObj()));
  s.input->seek(at->second, SEEK_SET);
  QPDFTokenizer tokenizer;
  bool empty = false;
  QPDFObjectHandle parsed = QPDFObjectHandle::parse(s.input, "object " + id.unparse(' '), tokenizer,
                                                    empty, nullptr, &pdf_);
  if (empty) throw std::runtime_error("object " + id.unparse(' ') + " is empty");
  ++parsed_alone_;
  return parsed;
}

const UnkeptObjectReader::Stream& UnkeptObjectReader::stream(int number) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->number != number) continue;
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
  QPDFObjectHandle held = pdf_.getObject(number, 0);
  if (!held.isStream()) throw std::runtime_error(where + " is not a stream");
  QPDFObjectHandle dict = held.getDict();
  QPDFObjectHandle count = dict.getKey("/N"), first = dict.getKey("/First");
  if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || !count.isInteger() || !first.isInteger())
    throw std::runtime_error(where + " is not an object stream");
  Stream s;
  s.number = number;
  auto data = decoded_up_to(held, kMaxStreamBytes + 1);
  if (!data || data->size() > kMaxStreamBytes) throw std::runtime_error(where + " is too large");
  const size_t size = data->size();
  s.data = std::make_shared<Buffer>(size);
  std::copy(data->begin(), data->end(), s.data->getBuffer());
  data.reset();
  if (!sane_count(count.getIntValue(), size) || !sane_count(first.getIntValue(), size))
    throw std::runtime_error(where + " is damaged");
  s.input = std::make_shared<BufferInputSource>(where, s.data.get());
  QPDFTokenizer tokenizer;
  for (long long i = 0; i < count.getIntValue(); ++i) {
    const long long object = integer_token(tokenizer, s.input, where);
    const long long offset = integer_token(tokenizer, s.input, where);
    if (object <= 0 || object == number || object > INT32_MAX ||
        !sane_count(offset, size - static_cast<size_t>(first.getIntValue())))
      continue;
    s.offsets[static_cast<int>(object)] = first.getIntValue() + offset;
  }
  size_t held_bytes = size;
  for (const Stream& r : recent_) held_bytes += r.data->getSize();
  while (!recent_.empty() && (recent_.size() >= kRecentStreams || held_bytes > kMaxHeldBytes)) {
    held_bytes -= recent_.back().data->getSize();
    recent_.pop_back();
  }
  recent_.push_front(std::move(s));
  return recent_.front();
}

}  // namespace engine
