#include "engine/colour/background_removal.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "engine/colour/annotation_entries.h"
#include "engine/colour/named_spaces.h"
#include "engine/qpdf/qpdf_streams.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// a b c d e f, as the cm operator writes them.
using Matrix = std::array<double, 6>;

constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};

// `m` applied first, then `then`.
Matrix concat(const Matrix& m, const Matrix& then) {
  return {m[0] * then[0] + m[1] * then[2],           m[0] * then[1] + m[1] * then[3],
          m[2] * then[0] + m[3] * then[2],           m[2] * then[1] + m[3] * then[3],
          m[4] * then[0] + m[5] * then[2] + then[4], m[4] * then[1] + m[5] * then[3] + then[5]};
}

struct Bounds {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
  void add(const Matrix& m, double x, double y) {
    const double u = m[0] * x + m[2] * y + m[4], v = m[1] * x + m[3] * y + m[5];
    x0 = std::min(x0, u), x1 = std::max(x1, u);
    y0 = std::min(y0, v), y1 = std::max(y1, v);
  }
  double area() const { return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0; }
};

struct GraphicsState {
  Matrix ctm = kIdentity;
  int render_mode = 0;
  bool text_clip = false;   // the clip holds text: a fill here paints the text
  bool fill_white = false;  // the fill colour is white as written
  bool fill_none = false;   // the fill's space marks nothing
};

bool is_number(QPDFTokenizer::token_type_e t) {
  return t == QPDFTokenizer::tt_integer || t == QPDFTokenizer::tt_real;
}

bool white_operands(const std::vector<double>& v, size_t n, double white) {
  if (v.size() != n) return false;
  return std::all_of(v.begin(), v.end(), [&](double x) { return x == white; });
}

// What a form drawn (by name, with "/") under a graphics state becomes:
// the name of its copy without backgrounds, or nullopt to draw it as it is.
using FormHook =
    std::function<std::optional<std::string>(const std::string& name, const GraphicsState& state)>;

class Walk {
 public:
  Walk(std::string_view content, double largest, const std::set<std::string>& nothing,
       const GraphicsState& start = {}, FormHook hook = {})
      : t_(content),
        largest_(largest),
        nothing_(nothing),
        hook_(std::move(hook)),
        input_(std::make_shared<BufferInputSource>("content", std::string(content))),
        state_(start) {
    tokenizer_.allowEOF();
    tokenizer_.includeIgnorable();
  }

  std::optional<std::string> run() {
    while (true) {
      const QPDFTokenizer::Token token = tokenizer_.readToken(input_, "content", true);
      const auto type = token.getType();
      const size_t begin = static_cast<size_t>(input_->getLastOffset());
      const size_t end = static_cast<size_t>(input_->tell());
      if (type == QPDFTokenizer::tt_eof) break;
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) continue;
      if (type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_inline_image ||
          end > t_.size() || begin > end)
        return std::nullopt;
      if (operands_from_ == std::string_view::npos) operands_from_ = begin;
      if (type != QPDFTokenizer::tt_word) {
        last_is_name_ = type == QPDFTokenizer::tt_name;
        ++operands_;
      }
      if (is_number(type)) {
        numbers_.push_back(std::strtod(std::string(token.getValue()).c_str(), nullptr));
        continue;
      }
      if (type != QPDFTokenizer::tt_word) {
        if (type == QPDFTokenizer::tt_name) name_ = token.getValue();
        others_ = true;
        continue;
      }
      const size_t from = operands_from_;
      if (!op(token.getValue(), from, begin, end)) return std::nullopt;
      numbers_.clear();
      others_ = false;
      operands_ = 0;
      operands_from_ = std::string_view::npos;
    }
    if (copied_ == 0) return std::string(t_);
    out_.append(t_.substr(copied_));
    return std::move(out_);
  }

 private:
  bool numbers(size_t n) const { return !others_ && numbers_.size() == n; }

  // The operator `word` at [begin, end), its operands from `from`.
  bool op(const std::string& word, size_t from, size_t begin, size_t end) {
    // Another operator amid a path: the path is not rewritten (a copy of
    // it would carry that operator).
    if (path_from_ != std::string_view::npos && !path_operator(word)) {
      end_path();
      broken_ = true;
    }
    if (word == "BI") return skip_inline_image();
    if (word == "q") {
      saved_.push_back(state_);
    } else if (word == "Q") {
      if (!saved_.empty()) state_ = saved_.back(), saved_.pop_back();
    } else if (word == "cm") {
      if (numbers(6))
        state_.ctm =
            concat({numbers_[0], numbers_[1], numbers_[2], numbers_[3], numbers_[4], numbers_[5]},
                   state_.ctm);
    } else if (word == "Tr") {
      if (numbers(1)) state_.render_mode = static_cast<int>(numbers_[0]);
    } else if (word == "BT") {
      text_clips_ = false;
    } else if (word == "Tj" || word == "TJ" || word == "'" || word == "\"") {
      text_clips_ = text_clips_ || state_.render_mode >= 4;
    } else if (word == "ET") {
      if (text_clips_ || state_.render_mode >= 4) state_.text_clip = true;
      text_clips_ = false;
    } else if (word == "g" || word == "rg" || word == "k") {
      state_.fill_white = word == "k" ? white_operands(numbers_, 4, 0)
                                      : white_operands(numbers_, word == "g" ? 1 : 3, 1);
      state_.fill_none = false;
    } else if (word == "cs") {
      state_.fill_white = false;
      state_.fill_none = numbers_.empty() && nothing_.count(name_) > 0;
    } else if (word == "sc" || word == "scn") {
      state_.fill_white = false;
    } else if (word == "m" || word == "l") {
      start_path(from);
      if (numbers(2)) path_.add(state_.ctm, numbers_[0], numbers_[1]);
    } else if (word == "c" || word == "v" || word == "y") {
      start_path(from);
      for (size_t k = 0; k + 1 < numbers_.size() && !others_; k += 2)
        path_.add(state_.ctm, numbers_[k], numbers_[k + 1]);
    } else if (word == "re") {
      start_path(from);
      if (numbers(4)) {
        const double x = numbers_[0], y = numbers_[1], w = numbers_[2], h = numbers_[3];
        path_.add(state_.ctm, x, y);
        path_.add(state_.ctm, x + w, y + h);
        path_.add(state_.ctm, x + w, y);
        path_.add(state_.ctm, x, y + h);
      }
    } else if (word == "h") {
      start_path(from);
    } else if (word == "W" || word == "W*") {
      start_path(from);
      clips_ = true;
    } else if (word == "f" || word == "F" || word == "f*" || word == "B" || word == "B*" ||
               word == "b" || word == "b*") {
      paint(begin, end);
    } else if (word == "S" || word == "s" || word == "n") {
      end_path();
    } else if (word == "Do") {
      if (hook_ && operands_ == 1 && last_is_name_ && from >= copied_)
        if (auto renamed = hook_(name_, state_)) {
          out_.append(t_.substr(copied_, from - copied_));
          out_ += *renamed;
          out_ += " Do";
          copied_ = end;
        }
    }
    return true;
  }

  static bool path_operator(const std::string& w) {
    static const std::set<std::string> kPath = {"m", "l",  "c", "v", "y",  "h", "re",
                                                "W", "W*", "f", "F", "f*", "B", "B*",
                                                "b", "b*", "S", "s", "n"};
    return kPath.count(w) > 0;
  }

  void start_path(size_t from) {
    if (path_from_ == std::string_view::npos && !broken_) path_from_ = from;
  }

  void end_path() {
    path_from_ = std::string_view::npos;
    path_ = Bounds{};
    clips_ = false;
    broken_ = false;
  }

  // A fill: made white when it is a background.
  void paint(size_t begin, size_t end) {
    if (path_from_ != std::string_view::npos && !state_.text_clip && !state_.fill_white &&
        !state_.fill_none && path_.area() > largest_ && path_from_ >= copied_) {
      std::string_view path = t_.substr(path_from_, begin - path_from_);
      while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back())))
        path.remove_suffix(1);
      out_.append(t_.substr(copied_, path_from_ - copied_));
      out_ += "q 1 g\n";
      out_.append(t_.substr(path_from_, end - path_from_));
      out_ += "\nQ";
      // A clip set with the fill outlives the q … Q: set again.
      if (clips_) {
        out_ += '\n';
        out_.append(path);
        out_ += " n";
      }
      copied_ = end;
    }
    end_path();
  }

  // From BI to EI, passed over as it is.
  bool skip_inline_image() {
    for (size_t seen = 0;; ++seen) {
      const QPDFTokenizer::Token token = tokenizer_.readToken(input_, "content", true);
      const auto type = token.getType();
      if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad || seen > 4096)
        return false;
      if (type == QPDFTokenizer::tt_word && token.getValue() == "ID") break;
    }
    tokenizer_.expectInlineImage(input_);
    if (tokenizer_.readToken(input_, "content", true).getType() != QPDFTokenizer::tt_inline_image)
      return false;
    while (true) {
      const QPDFTokenizer::Token token = tokenizer_.readToken(input_, "content", true);
      const auto type = token.getType();
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) continue;
      return type == QPDFTokenizer::tt_word && token.getValue() == "EI";
    }
  }

  std::string_view t_;
  double largest_;
  const std::set<std::string>& nothing_;
  FormHook hook_;
  std::string name_;  // the last name read
  bool last_is_name_ = false;
  size_t operands_ = 0;
  std::shared_ptr<InputSource> input_;
  QPDFTokenizer tokenizer_;
  std::vector<double> numbers_;
  bool others_ = false;
  size_t operands_from_ = std::string_view::npos;
  GraphicsState state_;
  std::vector<GraphicsState> saved_;
  bool text_clips_ = false;  // text shown in a clipping mode in this BT … ET
  size_t path_from_ = std::string_view::npos;
  Bounds path_;
  bool clips_ = false;
  bool broken_ = false;  // the path has another operator amid it
  std::string out_;
  size_t copied_ = 0;
};

// A box of the page as PDFium reads it: normalised, nullopt when it is
// not four numbers or is empty.
struct Box {
  double x0, y0, x1, y1;
};

std::optional<Box> box_of(Handle h) {
  if (!h.isArray() || h.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    Handle item = h.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    v[i] = item.getNumericValue();
  }
  Box b{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  if (!(b.x1 > b.x0 && b.y1 > b.y0)) return std::nullopt;
  return b;
}

// A quarter of the visible box's area: the crop box within the media box
// (a US Letter page when the media box is missing).
double quarter_of_page(QPDFPageObjectHelper page) {
  Box media = box_of(page.getAttribute("/MediaBox", false)).value_or(Box{0, 0, 612, 792});
  if (auto crop = box_of(page.getAttribute("/CropBox", false))) {
    Box cut{std::max(media.x0, crop->x0), std::max(media.y0, crop->y0),
            std::min(media.x1, crop->x1), std::min(media.y1, crop->y1)};
    if (cut.x1 > cut.x0 && cut.y1 > cut.y0) media = cut;
  }
  return 0.25 * (media.x1 - media.x0) * (media.y1 - media.y0);
}

// The streams of a page's content, in order; nullopt when /Contents is
// not a stream or a list of streams.
std::optional<std::vector<Handle>> content_streams(Handle page) {
  Handle contents = page.getKey("/Contents");
  if (contents.isStream()) return std::vector<Handle>{contents};
  if (!contents.isArray() || contents.getArrayNItems() > static_cast<int>(kMaxListed))
    return std::nullopt;
  std::vector<Handle> out = contents.getArrayAsVector();
  for (Handle s : out)
    if (!s.isStream()) return std::nullopt;
  return out;
}

// The names (with "/") of a resource dictionary's colour spaces that mark
// nothing.
std::set<std::string> spaces_painting_nothing(Handle resources) {
  std::set<std::string> out;
  if (!resources.isDictionary()) return out;
  Handle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) return out;
  size_t seen = 0;
  for (auto [name, space] : spaces.getDictAsMap()) {
    if (++seen > kMaxListed) break;
    if (paints_nothing(space)) out.insert(name);
  }
  return out;
}

Matrix matrix_of(Handle m) {
  Matrix out = kIdentity;
  if (!m.isArray() || m.getArrayNItems() != 6) return out;
  for (int i = 0; i < 6; ++i) {
    Handle v = m.getArrayItem(i);
    if (!v.isNumber()) return kIdentity;
    out[static_cast<size_t>(i)] = v.getNumericValue();
  }
  return out;
}

// Forms as deep in forms as the colour stage looks.
constexpr int kMaxFormDepth = 8;

// Page content and the forms it draws without their backgrounds. A form
// with a background where it is drawn is drawn through a copy of its own
// (one per matrix and state it is drawn with), named beside it in the
// drawing resources; the form itself stays for its other uses.
class Backgrounds {
 public:
  explicit Backgrounds(QPDF& pdf) : pdf_(pdf) {}

  std::optional<std::string> edit(std::string_view content, Handle resources, double largest,
                                  const GraphicsState& start, int depth) {
    const std::set<std::string> nothing = spaces_painting_nothing(resources);
    FormHook hook;
    if (resources.isDictionary() && depth < kMaxFormDepth)
      hook = [&](const std::string& name, const GraphicsState& state) {
        return form(resources, name, state, largest, depth);
      };
    return Walk(content, largest, nothing, start, std::move(hook)).run();
  }

 private:
  using Key = std::tuple<QPDFObjGen, Matrix, bool, bool, bool, int, double>;

  std::optional<std::string> form(Handle resources, const std::string& name,
                                  const GraphicsState& state, double largest, int depth) {
    Handle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return std::nullopt;
    Handle x = xobjects.getKey(name);
    if (!x.isStream() || !x.isIndirect()) return std::nullopt;
    Handle dict = x.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return std::nullopt;
    const QPDFObjGen og = x.getObjGen();
    GraphicsState inner = state;
    inner.ctm = concat(matrix_of(dict.getKey("/Matrix")), state.ctm);
    // A form whose box shows no more than a quarter of the page holds no
    // background of the page's (and a small picture drawn many times is
    // not read for each place).
    auto box = box_of(dict.getKey("/BBox"));
    if (!box) return std::nullopt;
    Bounds shown;
    for (double x : {box->x0, box->x1})
      for (double y : {box->y0, box->y1}) shown.add(inner.ctm, x, y);
    if (shown.area() <= largest) return std::nullopt;
    const Key key{
        og,     inner.ctm, inner.text_clip, inner.fill_white, inner.fill_none, inner.render_mode,
        largest};
    auto [known, fresh] = copies_.try_emplace(key);
    if (fresh) {
      // A form drawing itself is drawn as it is.
      if (!drawing_.insert(og).second) return std::nullopt;
      known->second = white_copy(x, inner, largest, depth);
      drawing_.erase(og);
    }
    if (!known->second) return std::nullopt;
    return name_in(xobjects, name, *known->second);
  }

  std::optional<Handle> white_copy(Handle x, const GraphicsState& inner, double largest,
                                   int depth) {
    auto data = decoded_stream(x);
    if (!data) return std::nullopt;
    Handle dict = x.getDict();
    // A form without resources of its own draws nothing by name here.
    auto white = edit(*data, dict.getKey("/Resources"), largest, inner, depth + 1);
    if (!white || *white == *data) return std::nullopt;
    Handle copy = pdf_.newStream();
    copy.replaceDict(dict.shallowCopy());
    copy.replaceStreamData(*white, Handle::newNull(), Handle::newNull());
    return copy;
  }

  // The copy's name in the XObjects: the one it has there already, or a
  // new one after the form's.
  static std::string name_in(Handle xobjects, const std::string& name, Handle copy) {
    for (int i = 1;; ++i) {
      const std::string candidate = name + "_nobg" + std::to_string(i);
      Handle there = xobjects.getKey(candidate);
      if (there.isNull()) {
        xobjects.replaceKey(candidate, copy);
        return candidate;
      }
      if (there.isIndirect() && there.getObjGen() == copy.getObjGen()) return candidate;
    }
  }

  QPDF& pdf_;
  std::map<Key, std::optional<Handle>> copies_;
  std::set<QPDFObjGen> drawing_;
};

}  // namespace

std::optional<std::string> content_without_background(std::string_view content, double largest,
                                                      const std::set<std::string>& paints_nothing) {
  return Walk(content, largest, paints_nothing).run();
}

size_t remove_page_backgrounds(QPDF& pdf, const std::vector<Handle>& pages) {
  Backgrounds backgrounds(pdf);
  // Pages drawing the same streams with the same resources on pages of the
  // same size share the edited stream (or keep theirs).
  std::map<std::tuple<std::vector<QPDFObjGen>, QPDFObjGen, double>, std::optional<Handle>> done;
  size_t edited = 0;
  for (Handle page : pages) {
    try {
      auto streams = content_streams(page);
      if (!streams || streams->empty()) continue;
      std::vector<QPDFObjGen> ids;
      for (Handle s : *streams) ids.push_back(s.getObjGen());
      const double quarter = quarter_of_page(QPDFPageObjectHelper(page));
      Handle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
      const QPDFObjGen drawn_with = resources.isIndirect() ? resources.getObjGen()
                                    : resources.isNull()   ? QPDFObjGen()
                                                           : page.getObjGen();
      auto [known, fresh] = done.try_emplace({ids, drawn_with, quarter});
      if (fresh) {
        std::string joined;
        bool whole = true;
        for (Handle s : *streams) {
          auto data = decoded_stream(s, kMaxDecoded - std::min(kMaxDecoded, joined.size()));
          if (!data) {
            whole = false;
            break;
          }
          if (!joined.empty()) joined += '\n';
          joined += *data;
        }
        if (!whole) continue;
        auto white = backgrounds.edit(joined, resources, quarter, GraphicsState{}, 0);
        if (white && *white != joined) known->second = pdf.newStream(*white);
      }
      if (!known->second) continue;
      page.replaceKey("/Contents", *known->second);
      ++edited;
    } catch (const std::exception&) {
      // The page keeps its content.
    }
  }
  return edited;
}

}  // namespace engine
