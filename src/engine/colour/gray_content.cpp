/*
 * Turns a content stream gray, or tells whether it already reads gray, by walking its colour
 * operators with three visitors passed to walk_colour_operators. ColoursUsed lists the colours,
 * XObjects and patterns a stream uses, so the caller can get PDFium's readings of them; GrayCheck
 * rejects the first operator not known to read gray; GrayEdit copies the stream, splicing gray
 * text over each range it replaces. When the walk fails, the public functions give nullopt or
 * false. GrayCheck and GrayEdit share the readings map, keyed by each colour exactly as written,
 * so the map must hold every colour ColoursUsed listed.
 */
#include "engine/colour/gray_content.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "engine/colour/colour.h"
#include "engine/colour/colour_operator_walk.h"
#include "engine/colour/inline_images.h"

namespace engine {

std::string gray_operand(uint32_t level) {
  // Any level of 255 or more is full white, written without decimals.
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
  // No colour current counts as gray; a colour with no reading never does.
  if (!colour) return true;
  auto found = readings.find(*colour);
  return found != readings.end() && found->second.r == found->second.g &&
         found->second.g == found->second.b;
}

// Lists what the content uses.
class ColoursUsed : public ContentVisitor {
 public:
  ContentColours found;

  bool colour(const ColourOperator& op) override {
    found.colours.insert(op.colour);
    return true;
  }
  bool pattern_space(ContentRange, bool) override {
    found.gray_pattern_space = true;
    return true;
  }
  bool draw_object(std::string_view name, const CurrentColours&) override {
    found.xobjects.insert(std::string(name));
    return true;
  }
  bool inline_image(ContentRange, const InlineImage& image) override {
    // Only inline images of a kind inline_images.h handles keep the stream plain.
    return inline_image_kind(image) != InlineImageKind::kOther;
  }
  // Shadings pass here, since they need no reading; only patterns set by name are listed.
  bool paint(std::string_view name, bool pattern) override {
    if (pattern) found.patterns.insert(std::string(name));
    return true;
  }
};

// Stops at the first thing not known to be gray.
class GrayCheck : public ContentVisitor {
 public:
  GrayCheck(const std::map<WrittenColour, ReadColour>& readings, const GrayFormCheck& form_is_gray)
      : readings_(readings), form_is_gray_(form_is_gray) {}

  bool colour(const ColourOperator& op) override { return reads_gray(readings_, op.colour); }
  // A form that sets a pattern space or paints is not known to be gray.
  bool pattern_space(ContentRange, bool) override { return false; }
  bool draw_object(std::string_view name, const CurrentColours&) override {
    return form_is_gray_(name);
  }
  bool inline_image(ContentRange, const InlineImage& image) override {
    return inline_image_kind(image) == InlineImageKind::kGray;
  }
  bool paint(std::string_view, bool) override { return false; }

 private:
  const std::map<WrittenColour, ReadColour>& readings_;
  const GrayFormCheck& form_is_gray_;
};

// Copies the content with every colour operator replaced by a gray one.
class GrayEdit : public ContentVisitor {
 public:
  GrayEdit(std::string_view content, const std::map<WrittenColour, ReadColour>& readings,
           const GrayContentOptions& options)
      : content_(content), readings_(readings), options_(options) {
    out_.reserve(content.size() + 64);
  }

  bool colour(const ColourOperator& op) override {
    auto found = readings_.find(op.colour);
    if (found == readings_.end()) return false;
    const ReadColour rgb = found->second;
    const bool already_gray = rgb.r == rgb.g && rgb.g == rgb.b;
    // A gray colour set by its own operator (g, rg, k and the like) stays as written; one set by
    // sc or scn is still rewritten.
    if (already_gray && op.sets_space) return true;
    // A colour written gray keeps its level; otherwise the luma of PDFium's reading is used, so
    // both paths give one value.
    const uint32_t level = already_gray ? rgb.r : luma(rgb.r, rgb.g, rgb.b);
    copy_up_to(op.range.begin);
    out_ += gray_operand(level);
    // With a pattern name the operand becomes "level /Name scn", for the kGrayPatternSpace that
    // pattern_space writes in place of the original space.
    if (op.pattern.empty()) {
      out_ += op.stroke ? " G" : " g";
    } else {
      out_ += ' ';
      out_ += op.pattern;
      out_ += op.stroke ? " SCN" : " scn";
    }
    // Moving past the range drops the original operator; ranges must come in stream order and must
    // not overlap.
    copied_ = op.range.end;
    return true;
  }

  bool pattern_space(ContentRange range, bool stroke) override {
    copy_up_to(range.begin);
    out_ += kGrayPatternSpace;
    out_ += stroke ? " CS" : " cs";
    copied_ = range.end;
    return true;
  }

  // A form is left as it is: it may stay only when it draws in gray and
  // inherits gray, as the object rewrite decides for form objects.
  bool draw_object(std::string_view name, const CurrentColours& current) override {
    const bool inherits_gray =
        reads_gray(readings_, current.fill) && reads_gray(readings_, current.stroke);
    // Without form_is_gray, no form may stay.
    return (options_.forms_made_gray || inherits_gray) && options_.form_is_gray &&
           options_.form_is_gray(name);
  }

  bool inline_image(ContentRange range, const InlineImage& image) override {
    if (inline_image_kind(image) == InlineImageKind::kGray) return true;
    // Other images are replaced by gray_inline_image's text; if it has none, the stream is
    // rejected.
    auto gray = gray_inline_image(image);
    if (!gray) return false;
    copy_up_to(range.begin);
    out_ += *gray;
    copied_ = range.end;
    return true;
  }

  bool paint(std::string_view name, bool pattern) override {
    return options_.paint_is_gray && options_.paint_is_gray(name, pattern);
  }

  std::string finish() {
    // Copies the text after the last edit; an unedited stream comes out whole.
    copy_up_to(content_.size());
    return std::move(out_);
  }

 private:
  void copy_up_to(size_t at) { out_.append(content_.substr(copied_, at - copied_)); }

  std::string_view content_;
  const std::map<WrittenColour, ReadColour>& readings_;
  const GrayContentOptions& options_;
  std::string out_;
  size_t copied_ = 0;
};

}  // namespace

std::optional<ContentColours> content_colours(std::string_view content, const NamedSpaces& spaces) {
  ColoursUsed used;
  if (!walk_colour_operators(content, spaces, used)) return std::nullopt;
  return std::move(used.found);
}

bool content_reads_gray(std::string_view content,
                        const std::map<WrittenColour, ReadColour>& readings,
                        const GrayFormCheck& form_is_gray) {
  GrayCheck check(readings, form_is_gray);
  // A form's content is walked with no named spaces, so none of its resource spaces is known to
  // the walk.
  return walk_colour_operators(content, NamedSpaces{}, check);
}

std::optional<std::string> gray_content(std::string_view content,
                                        const std::map<WrittenColour, ReadColour>& readings,
                                        const GrayContentOptions& options) {
  GrayEdit edit(content, readings, options);
  const NamedSpaces none;
  // A null options.spaces means no named spaces at all.
  if (!walk_colour_operators(content, options.spaces ? *options.spaces : none, edit))
    return std::nullopt;
  return edit.finish();
}

}  // namespace engine
