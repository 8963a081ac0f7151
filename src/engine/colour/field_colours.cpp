/*
 * Makes the text colours of default-appearance strings gray. gray_default_appearance runs qpdf's
 * tokenizer over a /DA string and collects numeric operands. When rg or RG has three non-negative
 * numbers, or k or K has four, it replaces those operands and the operator with the gray level and
 * g or G. Everything else is copied unchanged. gray_field_texts applies this through gray_entry to
 * the AcroForm dictionary, its field tree and each page widget's /Parent chain, sharing a seen set
 * and a budget of kMaxFields dictionaries.
 */
#include "engine/colour/field_colours.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

#include "engine/colour/annotation_entries.h"
#include "engine/colour/colour.h"
#include "engine/colour/gray_content.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// Fields and parents looked at in one file, and how far up a widget's
// parents go.
constexpr size_t kMaxFields = 100000;
constexpr int kMaxParents = 32;

// Clamps to [0,1] and rounds to 0..255; for example, 0.5 gives 127.5 + 0.5, which truncates to
// 128.
uint32_t level(double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

// The gray of an RGB (3) or CMYK (4) colour, as annotation colours are
// made gray.
uint32_t gray_of(const std::vector<double>& c) {
  if (c.size() == 4) {
    // For CMYK, each channel is (1 - C) × (1 - K); for example, C=0 M=1 Y=1 K=0 gives levels 255,
    // 0, 0.
    const double k = 1 - std::clamp(c[3], 0.0, 1.0);
    return luma(level((1 - c[0]) * k), level((1 - c[1]) * k), level((1 - c[2]) * k));
  }
  return luma(level(c[0]), level(c[1]), level(c[2]));
}

void gray_entry(Handle dict) {
  if (!dict.isDictionary()) return;
  Handle da = dict.getKey("/DA");
  if (!da.isString()) return;
  if (auto gray = gray_default_appearance(da.getStringValue()))
    dict.replaceKey("/DA", Handle::newString(*gray));
}

}  // namespace

std::optional<std::string> gray_default_appearance(std::string_view da) {
  auto input = std::make_shared<BufferInputSource>("DA", std::string(da));
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::string out;
  // `copied` is how far `da` has been appended to `out`; `from` is where the current run of
  // operands starts, npos before its first token.
  size_t copied = 0, from = std::string_view::npos;
  std::vector<double> numbers;
  bool changed = false;
  while (true) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "DA", true);
    const auto type = token.getType();
    const size_t begin = static_cast<size_t>(input->getLastOffset());
    const size_t end = static_cast<size_t>(input->tell());
    if (type == QPDFTokenizer::tt_eof) break;
    // Rejects a bad token, and rejects offsets that fall outside `da`, before they are used to
    // slice it.
    if (type == QPDFTokenizer::tt_bad || end > da.size() || begin > end) return std::nullopt;
    if (from == std::string_view::npos) from = begin;
    if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
      numbers.push_back(std::strtod(token.getValue().c_str(), nullptr));
      continue;
    }
    if (type != QPDFTokenizer::tt_word) {
      numbers.clear();
      // Any other token, such as a name or a string, spoils the run, so the operator after it
      // fails operands_ok. For example, in "/Helv 12 Tf" the run is {-1, 12}.
      numbers.push_back(-1);  // not a colour's operand
      continue;
    }
    const std::string& word = token.getValue();
    const bool rgb = word == "rg" || word == "RG", cmyk = word == "k" || word == "K";
    const bool operands_ok =
        std::none_of(numbers.begin(), numbers.end(), [](double v) { return v < 0; });
    if (operands_ok && ((rgb && numbers.size() == 3) || (cmyk && numbers.size() == 4))) {
      // Copies everything up to the start of the operands, so the replacement covers the operands
      // through the end of the operator.
      out.append(da.substr(copied, from - copied));
      out += gray_operand(gray_of(numbers));
      out += (word == "RG" || word == "K") ? " G" : " g";
      copied = end;
      changed = true;
    }
    numbers.clear();
    // Every word ends a run, whether or not it was a colour operator.
    from = std::string_view::npos;
  }
  // With no change, gray_entry leaves /DA untouched.
  if (!changed) return std::nullopt;
  out.append(da.substr(copied));
  return out;
}

void gray_field_texts(QPDF& pdf, const std::vector<Handle>& pages) {
  std::set<QPDFObjGen> seen;
  size_t budget = kMaxFields;
  auto visit = [&](Handle h) {
    // The budget counts each dictionary offered, repeats included, so the work stays bounded even
    // on cyclic trees.
    if (!h.isDictionary() || budget == 0) return false;
    --budget;
    // A field already done is not expanded again, which also stops cycles in /Kids and /Parent.
    if (h.isIndirect() && !seen.insert(h.getObjGen()).second) return false;
    gray_entry(h);
    return true;
  };
  try {
    Handle form = pdf.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) {
      gray_entry(form);
      // The field tree, without recursion: each field once.
      std::vector<Handle> pending;
      if (Handle fields = form.getKey("/Fields"); fields.isArray())
        pending = fields.getArrayAsVector();
      while (!pending.empty() && budget > 0) {
        Handle field = pending.back();
        pending.pop_back();
        if (!visit(field)) continue;
        if (Handle kids = field.getKey("/Kids"); kids.isArray())
          for (Handle kid : kids.getArrayAsVector()) pending.push_back(kid);
      }
    }
  } catch (const std::exception&) {
  }
  for (Handle page : pages) {
    try {
      auto annots = annotations_of(page);
      if (!annots) continue;
      for (Handle a : *annots) {
        if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
        Handle up = a;
        // Visits the widget and at most kMaxParents parents. The climb stops at a missing /Parent,
        // which is not a dictionary, or at a dictionary already done by the field tree.
        for (int depth = 0; depth <= kMaxParents && visit(up); ++depth) up = up.getKey("/Parent");
      }
    } catch (const std::exception&) {
    }
  }
}

}  // namespace engine
