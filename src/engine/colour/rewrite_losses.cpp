#include "engine/colour/rewrite_losses.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/colour/named_spaces.h"
#include "engine/qpdf/qpdf_streams.h"

namespace engine {
namespace {

constexpr int kMaxParts = 100000;

// Whether a content stream draws an inline picture or sets a pattern (scn
// or SCN whose last operand is a name).
bool draws_what_rewrite_loses(const std::string& content) {
  auto input = std::make_shared<BufferInputSource>("content", content);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  bool last_is_name = false;
  while (true) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_eof) return false;
    if (type == QPDFTokenizer::tt_bad) return true;
    if (type == QPDFTokenizer::tt_word) {
      const std::string& word = token.getValue();
      if (word == "BI") return true;
      if ((word == "scn" || word == "SCN") && last_is_name) return true;
    }
    last_is_name = type == QPDFTokenizer::tt_name;
  }
}

// Whether the page's resources name a colour space that paints nothing:
// the rewrite would give its fills a colour.
bool names_space_painting_nothing(QPDFObjectHandle page) {
  QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  if (!resources.isDictionary()) return false;
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) return false;
  int seen = 0;
  for (auto [name, space] : spaces.getDictAsMap())
    if (++seen > kMaxParts || paints_nothing(space)) return true;
  return false;
}

}  // namespace

bool rewrite_loses_marks(QPDFObjectHandle page) {
  try {
    if (names_space_painting_nothing(page)) return true;
    // qpdf's hasKey does not see an entry naming a missing object.
    const auto entries = page.getDictAsMap();
    const auto entry = entries.find("/Contents");
    if (entry == entries.end()) return false;
    QPDFObjectHandle contents = entry->second;
    if (contents.isNull()) return contents.isIndirect();
    std::vector<QPDFObjectHandle> parts;
    if (contents.isStream()) {
      parts.push_back(contents);
    } else if (contents.isArray() && contents.getArrayNItems() <= kMaxParts) {
      parts = contents.getArrayAsVector();
    } else {
      return true;
    }
    for (QPDFObjectHandle part : parts) {
      if (!part.isStream()) return true;
      auto data = decoded_stream(part);
      if (!data || draws_what_rewrite_loses(*data)) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace engine
