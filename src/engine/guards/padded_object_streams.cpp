/*
 * Lets PDFium open a source whose object streams decode far past the objects they hold, by handing
 * it a copy in which each such stream is cut short. source_without_padding opens the file with
 * qpdf's library, collects every object stream named by a compressed cross-reference entry, and
 * decodes each one to one byte past kObjectStreamBound. For each stream that runs longer,
 * cut_point picks where to stop. CutObjectStreams keeps the raw data of all those streams and,
 * while QPDFWriter writes the copy, serves each one decoded only up to its cut.
 * pages_without_padding applies this once per distinct source of a page list.
 */
#include "engine/guards/padded_object_streams.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/qpdf/qpdf_runner.h"
#include "engine/qpdf/qpdf_streams.h"
#include "engine/qpdf/qpdf_write.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// The padded streams' data, each decoded again up to the bound when qpdf
// asks for it: one is held at a time, however many there are.
class CutObjectStreams final : public QPDFObjectHandle::StreamDataProvider {
 public:
  // What a stream needs to be decoded again in a separate document: its raw bytes, its /Filter and
  // /DecodeParms unparsed to text, and the decoded length to stop at.
  struct Raw {
    std::string data;  // as stored (decrypted), before its filters
    std::string filter, parms;
    size_t cut_at = 0;
  };

  // Every stream must be added before replaceStreamData hands it this provider, as
  // source_without_padding does. From then on the handle's data comes from provideStreamData.
  void add(QPDFObjectHandle stream, size_t cut_at) {
    QPDFObjectHandle dict = stream.getDict();
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    // Keyed by object and generation, the same key qpdf passes back to provideStreamData.
    raw_[stream.getObjGen()] = {
        std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
        dict.getKey("/Filter").unparseResolved(), dict.getKey("/DecodeParms").unparseResolved(),
        cut_at};
  }

  // Rebuilds the stream in a throwaway empty QPDF with its saved filters and decodes it only up to
  // cut_at. That throwaway document is destroyed on return, so one stream's decoded data is held
  // at a time.
  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    // at() throws for an object never added. Only streams registered through add are given this
    // provider.
    const Raw& raw = raw_.at(og);
    QPDF holder;
    holder.setSuppressWarnings(true);
    holder.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&holder, raw.data);
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(raw.filter));
    stream.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(raw.parms));
    auto data = decoded_up_to(stream, raw.cut_at);
    // The exception stops the write under way, and source_without_padding then refuses the file
    // because cutting is already set.
    if (!data) throw std::runtime_error("a padded object stream cannot be decoded again");
    pipeline->write(reinterpret_cast<const unsigned char*>(data->data()), data->size());
    pipeline->finish();
  }

 private:
  // Raw data of every padded stream, held until the provider is released after the write.
  std::map<QPDFObjGen, Raw> raw_;
};

// Where a padded stream is cut: the bound past the start of the last
// object its index lists (read with qpdf's tokenizer from the decoded
// head); 0 when the index cannot be read or puts an object past
// kMostObjectStreamCut (no program writes one so).
size_t cut_point(QPDFObjectHandle stream, const std::string& head) {
  // The cut has to cover the whole index: /N is the number of objects and /First is where the
  // first object starts in the decoded data.
  QPDFObjectHandle dict = stream.getDict();
  if (!dict.getKey("/N").isInteger() || !dict.getKey("/First").isInteger()) return 0;
  const long long count = dict.getKey("/N").getIntValue();
  const long long first = dict.getKey("/First").getIntValue();
  // The index sits before /First, so it must lie inside the decoded head, which is at most
  // kObjectStreamBound + 1 bytes long.
  if (count < 0 || first < 0 || static_cast<size_t>(first) > head.size()) return 0;
  auto input = std::make_shared<BufferInputSource>("object stream index",
                                                   head.substr(0, static_cast<size_t>(first)));
  QPDFTokenizer tokenizer;
  long long last = 0;
  // The index is /N pairs of object number and offset. The odd positions are offsets, and the
  // largest one is kept, since offsets need not be listed in order. A short or non-integer token
  // rejects the stream.
  for (long long i = 0; i < 2 * count; ++i) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "object stream index", true);
    if (token.getType() != QPDFTokenizer::tt_integer) return 0;
    if (i % 2 == 1) last = std::max(last, QUtil::string_to_ll(token.getValue().c_str()));
  }
  if (last < 0) return 0;
  // Example: /First 40 and largest offset 1000 give a cut of 1040 + 33,554,432 = 33,555,472 bytes,
  // well under the 256 MiB limit.
  const size_t cut = static_cast<size_t>(first + last) + kObjectStreamBound;
  return cut <= kMostObjectStreamCut ? std::max(cut, kObjectStreamBound) : 0;
}

// Carries kQpdfFailedPrefix so the refusal reads as a qpdf failure.
util::Error refused(const std::filesystem::path& source, const std::string& why) {
  return util::make_error(std::string(kQpdfFailedPrefix) + source.string() + ": " + why);
}

}  // namespace

util::Result<std::filesystem::path> source_without_padding(util::WorkFiles& files,
                                                           const std::filesystem::path& source) {
  std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_file(source);
  // A file qpdf cannot open is left to PDFium unchanged.
  if (!pdf) return source;
  std::filesystem::path copy;
  // Before this is set, any exception means the file is left to PDFium as it is. After it is set,
  // an exception refuses the file.
  bool cutting = false;
  try {
    std::set<int> streams;
    // Type 2 entries are objects stored in an object stream. The set lists each containing stream
    // once, in ascending order.
    for (const auto& [object, entry] : pdf->getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    // A file qpdf had to repair is read as PDFium reads it.
    if (streams.empty() || pdf->anyWarnings()) return source;
    // Each stream decoded up to the bound, one at a time.
    std::vector<std::pair<QPDFObjectHandle, size_t>> padded;
    for (int number : streams) {
      QPDFObjectHandle stream = pdf->getObjectByID(number, 0);
      if (!stream.isStream()) continue;
      // Decoding one byte past the bound tells a stream of exactly the bound from a longer one. A
      // stream that cannot be decoded is left as it is.
      auto data = decoded_up_to(stream, kObjectStreamBound + 1);
      if (!data || data->size() <= kObjectStreamBound) continue;
      const size_t cut_at = cut_point(stream, *data);
      if (cut_at == 0) return refused(source, "an object stream inflates past its bound");
      padded.emplace_back(stream, cut_at);
    }
    if (padded.empty()) return source;
    cutting = true;
    (void)pdf->getWarnings();  // the decoder's own, about stopping at the bound
    auto cut = std::make_shared<CutObjectStreams>();
    // Every stream is added before any is replaced, so add still reads the original raw data.
    for (auto& [stream, cut_at] : padded) cut->add(stream, cut_at);
    for (auto& [stream, cut_at] : padded)
      stream.replaceStreamData(cut, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    copy = files.make("pdf");
    auto written = write_qpdf(
        *pdf, copy,
        [](QPDFWriter& writer) {
          // Streams are written as stored, and qpdf builds new object streams. Objects that lived
          // in a padded stream are read back from the cut data while the copy is written.
          writer.setDecodeLevel(qpdf_dl_none);
          writer.setObjectStreamMode(qpdf_o_generate);
        },
        "物件串流寫檔失敗：");
    if (!written) {
      // A failed write leaves no partial copy behind.
      std::remove(copy.c_str());
      if (written.error().kind == util::ErrorKind::kDiskFull) return written.error();
      return refused(source, "object streams inflate past their bound");
    }
    // qpdf warns when an object it needs lies beyond the cut, which the check below turns into a
    // refusal.
    if (pdf->anyWarnings()) {
      std::remove(copy.c_str());
      return refused(source, "objects lie past the bound of a padded object stream");
    }
  } catch (const std::exception& e) {
    if (!cutting) return source;
    if (!copy.empty()) std::remove(copy.c_str());
    return refused(source, e.what());
  }
  return copy;
}

util::Result<std::vector<config::PageRef>> pages_without_padding(
    util::WorkFiles& files, const std::vector<config::PageRef>& pages) {
  // Caches each source path's result, so a source shared by many pages is checked once and every
  // such page points to the same copy.
  std::map<std::filesystem::path, std::filesystem::path> used;
  std::vector<config::PageRef> out = pages;
  for (config::PageRef& page : out) {
    auto known = used.find(page.source_path);
    if (known == used.end()) {
      auto path = source_without_padding(files, page.source_path);
      // The first refusal or disk error ends the whole list.
      if (!path) return path.error();
      known = used.emplace(page.source_path, path.value()).first;
    }
    page.source_path = known->second;
  }
  return out;
}

}  // namespace engine
