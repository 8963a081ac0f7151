// Objects copied between files qpdf's library holds, for PDFium's object
// rewrite in small documents (small_doc_rewrite.h): copies made once each,
// streams already copied found again by their bytes, and what PDFium wrote
// compared with what it was given.
#pragma once

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine/qpdf/object_walk.h"
#include "engine/qpdf/qpdf_streams.h"

namespace engine {

// Objects copied for one small document, at most.
inline constexpr size_t kMaxCopied = 500000;

namespace copies_detail {

using Handle = QPDFObjectHandle;

inline std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

inline bool is_page_node(Handle h) {
  const std::string type = name_of(h.getKey("/Type"));
  return type == "/Page" || type == "/Pages";
}

inline Handle copy_scalar(Handle h) {
  if (h.isBool()) return Handle::newBool(h.getBoolValue());
  if (h.isInteger()) return Handle::newInteger(h.getIntValue());
  if (h.isReal()) return Handle::newReal(h.getRealValue());
  if (h.isName()) return Handle::newName(h.getName());
  if (h.isString()) return Handle::newString(h.getStringValue());
  return Handle::newNull();
}

}  // namespace copies_detail

// Copies objects from one file into another, each object once; `reuse`
// may name an object of the destination to stand for a source object.
// Page tree nodes are never followed (they would bring whole documents).
// Streams already copied into a file whose dictionaries hold no
// references (a picture the object rewrite made gray, for one), by their
// dictionary and bytes: the same picture on pages rewritten in different
// small documents is written once.
class CopiedStreams {
 public:
  std::optional<QPDFObjectHandle> find(QPDFObjectHandle from, const std::shared_ptr<Buffer>& data) {
    auto key = key_of(from, data);
    if (!key) return std::nullopt;
    auto [first, last] = streams_.equal_range(key->first);
    for (auto it = first; it != last; ++it)
      if (it->second.first == key->second && same_bytes(it->second.second, data))
        return it->second.second;
    return std::nullopt;
  }
  void add(QPDFObjectHandle from, const std::shared_ptr<Buffer>& data, QPDFObjectHandle copy) {
    if (auto key = key_of(from, data)) streams_.emplace(key->first, std::pair{key->second, copy});
  }

 private:
  static std::optional<std::pair<size_t, std::string>> key_of(QPDFObjectHandle from,
                                                              const std::shared_ptr<Buffer>& data) {
    QPDFObjectHandle dict = from.getDict();
    std::string text;
    for (auto [key, value] : dict.getDictAsMap()) {
      if (key == "/Length") continue;
      if (value.isIndirect() || value.isArray() || value.isDictionary()) return std::nullopt;
      text += key + ' ' + value.unparse() + '\n';
    }
    const size_t hash = std::hash<std::string_view>{}(std::string_view(
                            reinterpret_cast<const char*>(data->getBuffer()), data->getSize())) ^
                        std::hash<std::string>{}(text);
    return std::pair{hash, std::move(text)};
  }
  static bool same_bytes(QPDFObjectHandle copy, const std::shared_ptr<Buffer>& data) {
    auto bytes = copy.getRawStreamData();
    return bytes->getSize() == data->getSize() &&
           std::equal(data->getBuffer(), data->getBuffer() + data->getSize(), bytes->getBuffer());
  }
  std::multimap<size_t, std::pair<std::string, QPDFObjectHandle>> streams_;
};

class Copier {
 public:
  using Reuse = std::function<std::optional<QPDFObjectHandle>(const QPDFObjectHandle&)>;
  explicit Copier(QPDF& to, Reuse reuse = {}, CopiedStreams* streams = nullptr)
      : to_(to), reuse_(std::move(reuse)), streams_(streams) {}

  // An object met again (itself among what it names) is taken from the
  // copies: each is known before what it names is copied.
  QPDFObjectHandle copy(QPDFObjectHandle h) {
    if (h.isIndirect())
      if (auto known = memo_.find(h.getObjGen()); known != memo_.end()) return known->second;
    ObjectWalk::Step step(walk_, h);
    if (!step) throw std::runtime_error("too much to copy");
    if (!h.isIndirect()) return copy_direct(h);
    const QPDFObjGen og = h.getObjGen();
    if (reuse_)
      if (auto same = reuse_(h)) return memo_[og] = *same;
    if (h.isStream()) {
      auto data = h.getRawStreamData();
      if (streams_)
        if (auto known = streams_->find(h, data)) return memo_[og] = *known;
      QPDFObjectHandle s = QPDFObjectHandle::newStream(&to_, data);
      memo_[og] = s;
      if (streams_) streams_->add(h, data, s);
      QPDFObjectHandle from = h.getDict(), dict = s.getDict();
      for (const std::string& key : from.getKeys())
        if (key != "/Length") dict.replaceKey(key, copy(from.getKey(key)));
      return s;
    }
    if ((h.isDictionary() && copies_detail::is_page_node(h)) || (!h.isDictionary() && !h.isArray()))
      return memo_[og] =
                 h.isDictionary() ? QPDFObjectHandle::newNull() : copies_detail::copy_scalar(h);
    QPDFObjectHandle slot = to_.makeIndirectObject(
        h.isDictionary() ? QPDFObjectHandle::newDictionary() : QPDFObjectHandle::newArray());
    memo_[og] = slot;
    fill(slot, h);
    return slot;
  }

  const std::map<QPDFObjGen, QPDFObjectHandle>& copies() const { return memo_; }

 private:
  QPDFObjectHandle copy_direct(QPDFObjectHandle h) {
    if (h.isDictionary()) {
      QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
      fill(d, h);
      return d;
    }
    if (h.isArray()) {
      QPDFObjectHandle a = QPDFObjectHandle::newArray();
      fill(a, h);
      return a;
    }
    return copies_detail::copy_scalar(h);
  }

  void fill(QPDFObjectHandle& to, QPDFObjectHandle from) {
    if (from.isDictionary()) {
      for (auto [key, value] : from.getDictAsMap()) to.replaceKey(key, copy(value));
    } else {
      for (QPDFObjectHandle item : from.getArrayAsVector()) to.appendItem(copy(item));
    }
  }

  QPDF& to_;
  Reuse reuse_;
  CopiedStreams* streams_;
  std::map<QPDFObjGen, QPDFObjectHandle> memo_;
  ObjectWalk walk_{101, kMaxCopied};
};

// Whether `a` (as PDFium wrote it) is `b` (as it was given), objects that
// both name the same, compared down to their stream bytes.
class SameObjects {
 public:
  bool same(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isIndirect() || b.isIndirect()) {
      if (!a.isIndirect() || !b.isIndirect() || a.getObjGen() != b.getObjGen()) return false;
      // Taken as the same while it is compared: one that names itself is
      // judged by the rest.
      if (auto known = memo_.find(a.getObjGen()); known != memo_.end()) return known->second;
    }
    ObjectWalk::Step step(walk_, a);
    if (!step) return false;
    if (!a.isIndirect()) return same_value(a, b);
    memo_[a.getObjGen()] = true;
    const bool result = same_value(a, b);
    memo_[a.getObjGen()] = result;
    return result;
  }

 private:
  bool same_value(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isNumber() && b.isNumber()) {
      const double x = a.getNumericValue(), y = b.getNumericValue();
      return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
    }
    if (a.getTypeCode() != b.getTypeCode()) return false;
    if (a.isBool()) return a.getBoolValue() == b.getBoolValue();
    if (a.isNull()) return true;
    if (a.isName()) return a.getName() == b.getName();
    if (a.isString()) return a.getStringValue() == b.getStringValue();
    if (a.isArray()) {
      if (a.getArrayNItems() != b.getArrayNItems()) return false;
      for (int i = 0; i < a.getArrayNItems(); ++i)
        if (!same(a.getArrayItem(i), b.getArrayItem(i))) return false;
      return true;
    }
    if (a.isDictionary()) return same_dict(a, b, false);
    if (a.isStream()) {
      if (!same_dict(a.getDict(), b.getDict(), true)) return false;
      auto x = a.getRawStreamData(), y = b.getRawStreamData();
      const bool same_filters =
          a.getDict().getKey("/Filter").unparse() == b.getDict().getKey("/Filter").unparse() &&
          a.getDict().getKey("/DecodeParms").unparse() ==
              b.getDict().getKey("/DecodeParms").unparse();
      if (same_filters && x->getSize() == y->getSize() &&
          std::equal(x->getBuffer(), x->getBuffer() + x->getSize(), y->getBuffer()))
        return true;
      // PDFium compresses what it was given plain.
      auto u = decoded_stream(a), v = decoded_stream(b);
      return u && v && *u == *v;
    }
    return false;
  }

  bool same_dict(QPDFObjectHandle a, QPDFObjectHandle b, bool stream) {
    auto x = a.getDictAsMap(), y = b.getDictAsMap();
    if (stream)
      for (const char* key : {"/Length", "/Filter", "/DecodeParms"}) x.erase(key), y.erase(key);
    if (x.size() != y.size()) return false;
    for (auto [key, value] : x) {
      auto other = y.find(key);
      if (other == y.end() || !same(value, other->second)) return false;
    }
    return true;
  }

  std::map<QPDFObjGen, bool> memo_;
  ObjectWalk walk_{101, SIZE_MAX};
};

}  // namespace engine
