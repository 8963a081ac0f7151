#include "engine/colour/colour_operator_walk.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace {

enum class OperandKind { kNumber, kName, kOther };

struct Operand {
  OperandKind kind;
  size_t begin, end;
  std::string name;  // a name's value, escapes decoded
};

// The operators the walk tells apart; every other one only ends its
// operands.
enum class Operator {
  kOther,
  kShade,             // sh
  kBeginImage,        // BI
  kDrawObject,        // Do
  kSave,              // q
  kRestore,           // Q
  kFillGray,          // g
  kStrokeGray,        // G
  kFillRgb,           // rg
  kStrokeRgb,         // RG
  kFillCmyk,          // k
  kStrokeCmyk,        // K
  kFillSpace,         // cs
  kStrokeSpace,       // CS
  kFillColour,        // sc
  kStrokeColour,      // SC
  kFillColourNamed,   // scn
  kStrokeColourNamed  // SCN
};

Operator operator_of(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Operator>, 17> kOperators = {{
      {"sh", Operator::kShade},
      {"BI", Operator::kBeginImage},
      {"Do", Operator::kDrawObject},
      {"q", Operator::kSave},
      {"Q", Operator::kRestore},
      {"g", Operator::kFillGray},
      {"G", Operator::kStrokeGray},
      {"rg", Operator::kFillRgb},
      {"RG", Operator::kStrokeRgb},
      {"k", Operator::kFillCmyk},
      {"K", Operator::kStrokeCmyk},
      {"cs", Operator::kFillSpace},
      {"CS", Operator::kStrokeSpace},
      {"sc", Operator::kFillColour},
      {"SC", Operator::kStrokeColour},
      {"scn", Operator::kFillColourNamed},
      {"SCN", Operator::kStrokeColourNamed},
  }};
  for (const auto& [text, op] : kOperators)
    if (word == text) return op;
  return Operator::kOther;
}

bool strokes(Operator op) {
  return op == Operator::kStrokeGray || op == Operator::kStrokeRgb || op == Operator::kStrokeCmyk ||
         op == Operator::kStrokeSpace || op == Operator::kStrokeColour ||
         op == Operator::kStrokeColourNamed;
}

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

// The space a colour in `s` (a device or uncoloured pattern space over RGB
// or CMYK) is written in.
WrittenSpace written_space(Space s) {
  return s == Space::kCmyk || s == Space::kPatternCmyk ? WrittenSpace::kCmyk : WrittenSpace::kRgb;
}

// A space named by cs or CS: a device space by its own name, else the
// resources' entry; none for a name neither knows.
std::optional<NamedSpace> named_space(std::string_view name, const NamedSpaces& spaces) {
  if (name == "/DeviceGray") return NamedSpace::kDeviceGray;
  if (name == "/DeviceRGB") return NamedSpace::kDeviceRgb;
  if (name == "/DeviceCMYK") return NamedSpace::kDeviceCmyk;
  if (name == "/Pattern") return NamedSpace::kPattern;
  if (auto found = spaces.find(std::string(name)); found != spaces.end()) return found->second;
  return std::nullopt;
}

struct SpaceState {
  Space fill = Space::kGray, stroke = Space::kGray;
  // The current colours as written; nullopt while they are gray as written.
  CurrentColours colours;
};

// One walk over one content stream, operator by operator.
class ColourOperatorWalk {
 public:
  ColourOperatorWalk(std::string_view content, const NamedSpaces& spaces, ContentVisitor& visitor)
      : t_(content),
        spaces_(spaces),
        visitor_(visitor),
        input_(std::make_shared<BufferInputSource>("content", std::string(content))) {
    // Spaces and comments come as tokens of their own, so every token's
    // place in the content is known.
    tokenizer_.allowEOF();
    tokenizer_.includeIgnorable();
  }

  bool run() {
    while (true) {
      const QPDFTokenizer::Token token = tokenizer_.readToken(input_, "content", true);
      const size_t begin = static_cast<size_t>(input_->getLastOffset());
      const size_t end = static_cast<size_t>(input_->tell());
      const auto type = token.getType();
      if (type == QPDFTokenizer::tt_eof) return true;
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) continue;
      if (type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_inline_image ||
          end > t_.size() || begin > end)
        return false;
      if (type != QPDFTokenizer::tt_word) {
        add_operand(type, begin, end, token);
        continue;
      }
      if (!take_operator(begin, end)) return false;
    }
  }

 private:
  void add_operand(QPDFTokenizer::token_type_e type, size_t begin, size_t end,
                   const QPDFTokenizer::Token& token) {
    if (type == QPDFTokenizer::tt_name)
      operands_.push_back({OperandKind::kName, begin, end, token.getValue()});
    else if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real)
      operands_.push_back({OperandKind::kNumber, begin, end, {}});
    else
      operands_.push_back({OperandKind::kOther, begin, end, {}});
  }

  // The operator at [begin, end) with the operands before it; they are
  // used up.
  bool take_operator(size_t begin, size_t end) {
    const Operator op = operator_of(t_.substr(begin, end - begin));
    const ContentRange range{operands_.empty() ? begin : operands_.front().begin, end};
    const bool stroke = strokes(op);
    bool ok = true;
    switch (op) {
      case Operator::kShade: ok = shade(); break;
      case Operator::kBeginImage: return inline_image(begin);
      case Operator::kDrawObject: ok = draw_object(); break;
      case Operator::kSave: saved_.push_back(state_); break;
      case Operator::kRestore:
        if (!saved_.empty()) state_ = saved_.back(), saved_.pop_back();
        break;
      case Operator::kFillGray:
      case Operator::kStrokeGray:
        space(stroke) = Space::kGray;
        colour(stroke) = std::nullopt;
        break;
      case Operator::kFillRgb:
      case Operator::kStrokeRgb: ok = device_colour(Space::kRgb, stroke, range); break;
      case Operator::kFillCmyk:
      case Operator::kStrokeCmyk: ok = device_colour(Space::kCmyk, stroke, range); break;
      case Operator::kFillSpace:
      case Operator::kStrokeSpace: ok = set_space(stroke, range); break;
      case Operator::kFillColour:
      case Operator::kStrokeColour: ok = set_colour(stroke, false, range); break;
      case Operator::kFillColourNamed:
      case Operator::kStrokeColourNamed: ok = set_colour(stroke, true, range); break;
      case Operator::kOther: break;
    }
    operands_.clear();
    return ok;
  }

  bool shade() { return one_name() && visitor_.paint(operands_[0].name, false); }

  bool inline_image(size_t begin) {
    if (!operands_.empty()) return false;
    auto image = read_inline_image(t_, tokenizer_, input_);
    return image && visitor_.inline_image({begin, static_cast<size_t>(input_->tell())}, *image);
  }

  bool draw_object() {
    return one_name() &&
           visitor_.draw_object(std::string_view(operands_[0].name).substr(1), state_.colours);
  }

  // rg, RG, k, K: the colour and its space at once.
  bool device_colour(Space device, bool stroke, ContentRange range) {
    if (!all_numbers(components(device))) return false;
    space(stroke) = device;
    WrittenColour written{written_space(device), joined(operands_.size())};
    if (!visitor_.colour({range, stroke, written, true, {}})) return false;
    colour(stroke) = std::move(written);
    return true;
  }

  // cs, CS: a space, and its first colour.
  bool set_space(bool stroke, ContentRange range) {
    if (!one_name()) return false;
    colour(stroke) = std::nullopt;
    const std::optional<NamedSpace> named = named_space(operands_[0].name, spaces_);
    if (!named) return false;
    switch (*named) {
      case NamedSpace::kDeviceGray: space(stroke) = Space::kGray; break;
      // Its first colour is black, gray already.
      case NamedSpace::kDeviceRgb: space(stroke) = Space::kRgb; break;
      case NamedSpace::kDeviceCmyk: {
        // Its first colour is whatever PDFium makes of the space alone.
        space(stroke) = Space::kCmyk;
        const WrittenColour initial{WrittenSpace::kCmykInitial, ""};
        if (!visitor_.colour({range, stroke, initial, true, {}})) return false;
        colour(stroke) = initial;
        break;
      }
      case NamedSpace::kPattern: space(stroke) = Space::kPattern; break;
      case NamedSpace::kPaintsNothing: space(stroke) = Space::kNone; break;
      // No pattern is set until scn names one.
      case NamedSpace::kPatternGray: space(stroke) = Space::kPatternGray; break;
      case NamedSpace::kPatternRgb:
      case NamedSpace::kPatternCmyk:
        space(stroke) =
            *named == NamedSpace::kPatternRgb ? Space::kPatternRgb : Space::kPatternCmyk;
        return visitor_.pattern_space(range, stroke);
    }
    return true;
  }

  // sc, scn, SC, SCN: a colour in the current space; `named` for scn and
  // SCN, which may name a pattern.
  bool set_colour(bool stroke, bool named, ContentRange range) {
    const Space current = space(stroke);
    if (current == Space::kNone) {
      // Marks nothing, in any colour.
      colour(stroke) = std::nullopt;
      return true;
    }
    if (current == Space::kPattern) return coloured_pattern(stroke, named);
    if (uncoloured_pattern(current)) return uncoloured_pattern_colour(stroke, named, range);
    if (!all_numbers(components(current))) return false;
    colour(stroke) = std::nullopt;
    // A gray sc keeps working: every space this leaves behind is gray.
    if (current == Space::kGray) return true;
    WrittenColour written{written_space(current), joined(operands_.size())};
    if (!visitor_.colour({range, stroke, written, false, {}})) return false;
    colour(stroke) = std::move(written);
    return true;
  }

  // A coloured pattern, by name alone.
  bool coloured_pattern(bool stroke, bool named) {
    if (!named || !one_name() || !visitor_.paint(operands_[0].name, true)) return false;
    colour(stroke) = std::nullopt;
    return true;
  }

  // An uncoloured pattern: the colour in the base space, then its name.
  bool uncoloured_pattern_colour(bool stroke, bool named, ContentRange range) {
    const Space current = space(stroke);
    const size_t n = components(current);
    if (!named || operands_.size() != n + 1 || operands_[n].kind != OperandKind::kName)
      return false;
    const Operand name = operands_[n];
    operands_.pop_back();
    if (!all_numbers(n) || !visitor_.paint(name.name, true)) return false;
    colour(stroke) = std::nullopt;
    if (current == Space::kPatternGray) return true;
    WrittenColour written{written_space(current), joined(n)};
    if (!visitor_.colour({range, stroke, written, false, text(name)})) return false;
    colour(stroke) = std::move(written);
    return true;
  }

  Space& space(bool stroke) { return stroke ? state_.stroke : state_.fill; }
  std::optional<WrittenColour>& colour(bool stroke) {
    return stroke ? state_.colours.stroke : state_.colours.fill;
  }

  std::string_view text(const Operand& o) const { return t_.substr(o.begin, o.end - o.begin); }

  // The last `count` operands' texts, joined by single spaces.
  std::string joined(size_t count) const {
    std::string s;
    for (size_t k = operands_.size() - count; k < operands_.size(); ++k) {
      if (!s.empty()) s += ' ';
      s += text(operands_[k]);
    }
    return s;
  }

  bool all_numbers(size_t count) const {
    if (operands_.size() != count) return false;
    for (const Operand& o : operands_)
      if (o.kind != OperandKind::kNumber) return false;
    return true;
  }

  bool one_name() const { return operands_.size() == 1 && operands_[0].kind == OperandKind::kName; }

  std::string_view t_;
  const NamedSpaces& spaces_;
  ContentVisitor& visitor_;
  std::shared_ptr<InputSource> input_;
  QPDFTokenizer tokenizer_;
  std::vector<Operand> operands_;
  std::vector<SpaceState> saved_;
  SpaceState state_;
};

}  // namespace

bool walk_colour_operators(std::string_view content, const NamedSpaces& spaces,
                           ContentVisitor& visitor) {
  return ColourOperatorWalk(content, spaces, visitor).run();
}

}  // namespace engine
