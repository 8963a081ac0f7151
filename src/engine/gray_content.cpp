#include "engine/gray_content.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/colour.h"
#include "engine/inline_images.h"

namespace engine {
namespace {

enum class TokKind { kNumber, kName, kOther };

struct Operand {
  TokKind kind;
  size_t begin, end;
  std::string name;  // a name's value, escapes decoded
};

// The device space a colour operator works in, as the content wrote it;
// an uncoloured pattern's space by its base.
enum class Space { kGray, kRgb, kCmyk, kPattern, kPatternGray, kPatternRgb, kPatternCmyk, kNone };

size_t components(Space s) {
  switch (s) {
    case Space::kGray:
    case Space::kPatternGray: return 1;
    case Space::kRgb:
    case Space::kPatternRgb: return 3;
    case Space::kCmyk:
    case Space::kPatternCmyk: return 4;
    case Space::kPattern:
    case Space::kNone: return 0;
  }
  return 0;
}

bool uncoloured_pattern(Space s) {
  return s == Space::kPatternGray || s == Space::kPatternRgb || s == Space::kPatternCmyk;
}

struct SpaceState {
  Space fill = Space::kGray, stroke = Space::kGray;
  // The current colours as written; nullopt while they are gray as written.
  std::optional<WrittenColour> fill_colour, stroke_colour;
};

// Walks the content's operators; `on_colour` is called for each colour
// operator with the range it covers (operands and operator), whether it
// sets the stroke colour, the written colour, whether the operator sets
// its space itself, and for an uncoloured pattern the pattern's name as
// written (else empty); `on_space` for each operator that sets an
// uncoloured pattern space over RGB or CMYK, with its range and whether it
// is the stroke's; `on_do` for each "Do" with the XObject's name (without
// "/") and the current fill and stroke colours; `on_image` for each inline
// picture with the range from BI to EI; `on_paint` for each shading
// painted (sh) or pattern set (scn, SCN), with its name (with "/") and
// whether it is a pattern. False when the content is not plain or a
// callback says no.
template <typename OnColour, typename OnSpace, typename OnDo, typename OnImage, typename OnPaint>
bool walk(std::string_view t, const NamedSpaces& spaces, OnColour on_colour, OnSpace on_space,
          OnDo on_do, OnImage on_image, OnPaint on_paint) {
  std::vector<Operand> operands;
  std::vector<SpaceState> saved;
  SpaceState state;
  auto text = [&](const Operand& o) { return t.substr(o.begin, o.end - o.begin); };
  auto joined = [&](size_t count) {
    std::string s;
    for (size_t k = operands.size() - count; k < operands.size(); ++k) {
      if (!s.empty()) s += ' ';
      s += text(operands[k]);
    }
    return s;
  };
  auto all_numbers = [&](size_t count) {
    if (operands.size() != count) return false;
    for (const Operand& o : operands)
      if (o.kind != TokKind::kNumber) return false;
    return true;
  };
  // qpdf's tokenizer, with spaces and comments as tokens of their own, so
  // every token's place in the content is known.
  auto input = std::make_shared<BufferInputSource>("content", std::string(t));
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  tokenizer.includeIgnorable();
  while (true) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
    const size_t begin = static_cast<size_t>(input->getLastOffset());
    const size_t i = static_cast<size_t>(input->tell());
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_eof) break;
    if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) continue;
    if (type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_inline_image || i > t.size() ||
        begin > i)
      return false;
    if (type == QPDFTokenizer::tt_name) {
      operands.push_back({TokKind::kName, begin, i, token.getValue()});
      continue;
    }
    if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
      operands.push_back({TokKind::kNumber, begin, i, {}});
      continue;
    }
    if (type != QPDFTokenizer::tt_word) {
      operands.push_back({TokKind::kOther, begin, i, {}});
      continue;
    }
    const std::string_view word = t.substr(begin, i - begin);
    // An operator.
    const size_t from = operands.empty() ? begin : operands.front().begin;
    const size_t to = i;
    if (word == "sh") {
      if (operands.size() != 1 || operands[0].kind != TokKind::kName ||
          !on_paint(operands[0].name, false))
        return false;
      operands.clear();
      continue;
    }
    if (word == "BI") {
      if (!operands.empty()) return false;
      auto image = read_inline_image(t, tokenizer, input);
      if (!image || !on_image(begin, static_cast<size_t>(input->tell()), *image)) return false;
      continue;
    }
    if (word == "Do") {
      if (operands.size() != 1 || operands[0].kind != TokKind::kName) return false;
      if (!on_do(std::string_view(operands[0].name).substr(1), state.fill_colour,
                 state.stroke_colour))
        return false;
    }
    if (word == "q") {
      saved.push_back(state);
    } else if (word == "Q") {
      if (!saved.empty()) state = saved.back(), saved.pop_back();
    } else if (word == "g" || word == "G") {
      (word == "G" ? state.stroke : state.fill) = Space::kGray;
      (word == "G" ? state.stroke_colour : state.fill_colour) = std::nullopt;
    } else if (word == "rg" || word == "RG" || word == "k" || word == "K") {
      const bool cmyk = word[0] == 'k' || word[0] == 'K';
      const Space space = cmyk ? Space::kCmyk : Space::kRgb;
      if (!all_numbers(components(space))) return false;
      const bool stroke = word == "RG" || word == "K";
      (stroke ? state.stroke : state.fill) = space;
      WrittenColour colour{cmyk ? 'k' : 'r', joined(operands.size())};
      if (!on_colour(from, to, stroke, colour, true, std::string_view())) return false;
      (stroke ? state.stroke_colour : state.fill_colour) = std::move(colour);
    } else if (word == "cs" || word == "CS") {
      if (operands.size() != 1 || operands[0].kind != TokKind::kName) return false;
      const std::string_view name = operands[0].name;
      const bool stroke = word == "CS";
      Space& slot = stroke ? state.stroke : state.fill;
      std::optional<WrittenColour>& current = stroke ? state.stroke_colour : state.fill_colour;
      current = std::nullopt;
      char kind = 0;
      if (name == "/DeviceGray") {
        kind = 'G';
      } else if (name == "/DeviceRGB") {
        kind = 'R';
      } else if (name == "/DeviceCMYK") {
        kind = 'K';
      } else if (name == "/Pattern") {
        kind = 'p';
      } else if (auto named = spaces.find(std::string(name)); named != spaces.end()) {
        kind = named->second;
      }
      switch (kind) {
        case 'G': slot = Space::kGray; break;
        // Its first colour is black, gray already.
        case 'R': slot = Space::kRgb; break;
        case 'K':
          // Its first colour is whatever PDFium makes of the space alone.
          slot = Space::kCmyk;
          if (!on_colour(from, to, stroke, WrittenColour{'c', ""}, true, std::string_view()))
            return false;
          current = WrittenColour{'c', ""};
          break;
        case 'p': slot = Space::kPattern; break;
        case 'n': slot = Space::kNone; break;
        // No pattern is set until scn names one.
        case 'g': slot = Space::kPatternGray; break;
        case 'r':
        case 'k':
          slot = kind == 'r' ? Space::kPatternRgb : Space::kPatternCmyk;
          if (!on_space(from, to, stroke)) return false;
          break;
        default: return false;
      }
    } else if (word == "sc" || word == "scn" || word == "SC" || word == "SCN") {
      const bool stroke = word[0] == 'S';
      const Space space = stroke ? state.stroke : state.fill;
      if (space == Space::kNone) {
        // Marks nothing, in any colour.
        (stroke ? state.stroke_colour : state.fill_colour) = std::nullopt;
        operands.clear();
        continue;
      }
      if (space == Space::kPattern) {
        // A coloured pattern, by name alone.
        if (word.size() != 3 || operands.size() != 1 || operands[0].kind != TokKind::kName ||
            !on_paint(operands[0].name, true))
          return false;
        (stroke ? state.stroke_colour : state.fill_colour) = std::nullopt;
        operands.clear();
        continue;
      }
      if (uncoloured_pattern(space)) {
        // An uncoloured pattern: the colour in the base space, then its name.
        const size_t n = components(space);
        if (word.size() != 3 || operands.size() != n + 1 || operands[n].kind != TokKind::kName)
          return false;
        const Operand name = operands[n];
        operands.pop_back();
        if (!all_numbers(n) || !on_paint(name.name, true)) return false;
        std::optional<WrittenColour>& current = stroke ? state.stroke_colour : state.fill_colour;
        current = std::nullopt;
        if (space != Space::kPatternGray) {
          WrittenColour colour{space == Space::kPatternCmyk ? 'k' : 'r', joined(n)};
          if (!on_colour(from, to, stroke, colour, false, text(name))) return false;
          current = std::move(colour);
        }
        operands.clear();
        continue;
      }
      if (!all_numbers(components(space))) return false;
      std::optional<WrittenColour>& current = stroke ? state.stroke_colour : state.fill_colour;
      current = std::nullopt;
      if (space != Space::kGray) {
        WrittenColour colour{space == Space::kCmyk ? 'k' : 'r', joined(operands.size())};
        if (!on_colour(from, to, stroke, colour, false, std::string_view())) return false;
        current = std::move(colour);
      }
      // A gray sc keeps working: every space this leaves behind is gray.
    }
    operands.clear();
  }
  return true;
}

}  // namespace

std::string gray_operand(uint32_t level) {
  if (level >= 255) return "1";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.5f", static_cast<double>(level) / 255.0);
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

namespace {

bool reads_gray(const std::map<WrittenColour, ReadColour>& readings,
                const std::optional<WrittenColour>& colour) {
  if (!colour) return true;
  auto found = readings.find(*colour);
  return found != readings.end() && found->second.r == found->second.g &&
         found->second.g == found->second.b;
}

}  // namespace

std::optional<ContentColours> content_colours(std::string_view content, const NamedSpaces& spaces) {
  ContentColours found;
  bool ok = walk(
      content, spaces,
      [&](size_t, size_t, bool, const WrittenColour& colour, bool, std::string_view) {
        found.colours.insert(colour);
        return true;
      },
      [&](size_t, size_t, bool) {
        found.gray_pattern_space = true;
        return true;
      },
      [&](std::string_view name, const auto&, const auto&) {
        found.xobjects.insert(std::string(name));
        return true;
      },
      [](size_t, size_t, const InlineImage& image) {
        return inline_image_kind(image) != InlineImageKind::kOther;
      },
      [&](std::string_view name, bool pattern) {
        if (pattern) found.patterns.insert(std::string(name));
        return true;
      });
  if (!ok) return std::nullopt;
  return found;
}

bool content_reads_gray(std::string_view content,
                        const std::map<WrittenColour, ReadColour>& readings,
                        const GrayFormCheck& form_is_gray) {
  auto gray = [&](const std::optional<WrittenColour>& c) { return reads_gray(readings, c); };
  return walk(
      content, NamedSpaces{},
      [&](size_t, size_t, bool, const WrittenColour& colour, bool, std::string_view) {
        return gray(colour);
      },
      [](size_t, size_t, bool) { return false; },
      [&](std::string_view name, const auto&, const auto&) { return form_is_gray(name); },
      [](size_t, size_t, const InlineImage& image) {
        return inline_image_kind(image) == InlineImageKind::kGray;
      },
      [](std::string_view, bool) { return false; });
}

std::optional<std::string> gray_content(std::string_view content,
                                        const std::map<WrittenColour, ReadColour>& readings,
                                        const GrayFormCheck& form_is_gray, bool forms_made_gray,
                                        const GrayPaintCheck& paint_is_gray,
                                        const NamedSpaces& spaces) {
  std::string out;
  out.reserve(content.size() + 64);
  size_t copied = 0;
  bool ok = walk(
      content, spaces,
      [&](size_t from, size_t to, bool stroke, const WrittenColour& colour, bool sets_space,
          std::string_view pattern) {
        auto found = readings.find(colour);
        if (found == readings.end()) return false;
        const ReadColour rgb = found->second;
        const bool already_gray = rgb.r == rgb.g && rgb.g == rgb.b;
        if (already_gray && sets_space) return true;
        const uint32_t level = already_gray ? rgb.r : luma(rgb.r, rgb.g, rgb.b);
        out.append(content.substr(copied, from - copied));
        out += gray_operand(level);
        if (pattern.empty()) {
          out += stroke ? " G" : " g";
        } else {
          out += ' ';
          out += pattern;
          out += stroke ? " SCN" : " scn";
        }
        copied = to;
        return true;
      },
      [&](size_t from, size_t to, bool stroke) {
        out.append(content.substr(copied, from - copied));
        out += kGrayPatternSpace;
        out += stroke ? " CS" : " cs";
        copied = to;
        return true;
      },
      // A form is left as it is: it may stay only when it draws in gray
      // and inherits gray, as the object rewrite decides for form objects.
      [&](std::string_view name, const std::optional<WrittenColour>& fill,
          const std::optional<WrittenColour>& stroke) {
        return (forms_made_gray || (reads_gray(readings, fill) && reads_gray(readings, stroke))) &&
               form_is_gray && form_is_gray(name);
      },
      [&](size_t from, size_t to, const InlineImage& image) {
        if (inline_image_kind(image) == InlineImageKind::kGray) return true;
        auto gray = gray_inline_image(image);
        if (!gray) return false;
        out.append(content.substr(copied, from - copied));
        out += *gray;
        copied = to;
        return true;
      },
      [&](std::string_view name, bool pattern) {
        return paint_is_gray && paint_is_gray(name, pattern);
      });
  if (!ok) return std::nullopt;
  out.append(content.substr(copied));
  return out;
}

}  // namespace engine
