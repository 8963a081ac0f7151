#include "engine/colour/gray_by_content.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/colour/annotation_entries.h"
#include "engine/colour/colour.h"
#include "engine/colour/gray_content.h"
#include "engine/colour/gray_image_xobjects.h"
#include "engine/colour/gray_shadings.h"
#include "engine/colour/named_spaces.h"
#include "engine/qpdf/object_walk.h"
#include "engine/qpdf/qpdf_streams.h"
#include "util/log.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;
using Named = std::map<std::string, QPDFObjGen>;

// Bounds on what is read of a file: all the content decoded at once, the
// distinct colours read through PDFium's probe, the forms nested in forms
// (as deep as the object rewrite looks).
constexpr size_t kMaxHeld = size_t{1} << 30;
// Gray samples of pictures kept until the file is written.
constexpr size_t kMaxPictureBytes = size_t{256} << 20;
constexpr size_t kMaxColours = 100000;
constexpr int kMaxFormDepth = 8;

std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// The tiling patterns of a resource dictionary that are objects of their
// own, by name with "/": their cells are content like a form's.
std::map<std::string, QPDFObjGen> tilings_of(Handle resources) {
  std::map<std::string, QPDFObjGen> out;
  if (!resources.isDictionary()) return out;
  Handle patterns = resources.getKey("/Pattern");
  if (!patterns.isDictionary()) return out;
  for (auto [name, value] : patterns.getDictAsMap()) {
    if (!value.isStream()) continue;
    Handle dict = value.getDict();
    Handle type = dict.getKey("/PatternType"), paint = dict.getKey("/PaintType");
    if (type.isInteger() && type.getIntValue() == 1 && paint.isInteger() &&
        (paint.getIntValue() == 1 || paint.getIntValue() == 2))
      out[name] = value.getObjGen();
  }
  return out;
}

std::map<std::string, QPDFObjGen> xobjects_of(Handle resources) {
  std::map<std::string, QPDFObjGen> out;
  if (!resources.isDictionary()) return out;
  Handle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return out;
  for (auto [name, value] : xobjects.getDictAsMap())
    if (value.isIndirect() && name.size() > 1) out[name.substr(1)] = value.getObjGen();
  return out;
}

// What only drawing shows, as the structure says: Type 3 fonts (their
// glyphs set their own colours), transfer functions, a font set by a
// graphics state, a transparency group blended in a space other than gray
// or RGB, annotations PDFium draws.
class DrawnOnly {
 public:
  bool resources(Handle res) {
    if (!res.isDictionary()) return false;
    if (res.isIndirect())
      if (auto known = memo_.find(res.getObjGen()); known != memo_.end()) return known->second;
    const bool look = any_entry(res.getKey("/Font"), [&](Handle f) { return font(f); }) ||
                      any_entry(res.getKey("/ExtGState"), graphics_state);
    if (res.isIndirect()) memo_[res.getObjGen()] = look;
    return look;
  }

  static bool group(Handle owner) {
    Handle g = owner.getKey("/Group");
    if (!g.isDictionary() || !g.hasKey("/CS")) return false;
    const std::string cs = name_of(g.getKey("/CS"));
    return cs != "/DeviceGray" && cs != "/DeviceRGB";
  }

  static bool annotations(Handle page) {
    Handle annots = page.getKey("/Annots");
    if (annots.isNull()) return false;
    if (!annots.isArray() || annots.getArrayNItems() > static_cast<int>(kMaxListed)) return true;
    for (Handle a : annots.getArrayAsVector()) {
      if (a.isNull()) continue;
      if (!a.isDictionary()) return true;
      // PDFium draws a link only through an appearance of its own.
      if (name_of(a.getKey("/Subtype")) == "/Link" && !a.hasKey("/AP")) continue;
      return true;
    }
    return false;
  }

 private:
  template <typename Check>
  static bool any_entry(Handle dict, Check check) {
    if (dict.isNull()) return false;
    if (!dict.isDictionary()) return true;
    size_t seen = 0;
    for (auto [key, value] : dict.getDictAsMap())
      if (++seen > kMaxListed || check(value)) return true;
    return false;
  }

  bool font(Handle f) {
    if (!f.isIndirect()) return name_of(f.getKey("/Subtype")) == "/Type3";
    auto [it, fresh] = memo_.try_emplace(f.getObjGen(), false);
    if (fresh) it->second = f.isDictionary() && name_of(f.getKey("/Subtype")) == "/Type3";
    return it->second;
  }

  static bool graphics_state(Handle gs) {
    if (!gs.isDictionary()) return false;
    for (const char* key : {"/TR", "/TR2"}) {
      if (!gs.hasKey(key)) continue;
      const std::string n = name_of(gs.getKey(key));
      if (n != "/Identity" && n != "/Default") return true;
    }
    return gs.hasKey("/Font");
  }

  std::map<QPDFObjGen, bool> memo_;
};

struct Form {
  bool readable = false;
  std::string content;
  Handle resources;
  NamedSpaces spaces;
  bool gray_pattern_space = false;  // its gray form sets kGrayPatternSpace
  std::map<std::string, QPDFObjGen> xobjects;
  std::set<std::string> used;    // the names its content draws
  std::set<std::string> paints;  // its shadings and patterns that draw in gray
  std::map<std::string, QPDFObjGen> tilings;
  std::set<std::string> patterns;  // the patterns its content sets
  bool drawn_only = false;         // holds what only drawing shows
};

struct PageContent {
  bool readable = false;
  std::vector<QPDFObjGen> streams;
  NamedSpaces spaces;
  std::map<std::string, QPDFObjGen> xobjects;
  std::set<std::string> paints;  // its shadings and patterns that draw in gray
  std::map<std::string, QPDFObjGen> tilings;
};

// Content streams as the spaces of the resources they are read with.
using UnitKey = std::pair<std::vector<QPDFObjGen>, NamedSpaces>;

struct Unit {
  std::optional<std::string> content;  // the streams joined, decoded
  std::optional<ContentColours> colours;
};

// Runs work(0) … work(count - 1) on up to four threads; each call must
// touch nothing another writes. A call that throws leaves its result as
// it was (not known: the page takes the object rewrite).
void on_threads(size_t count, const std::function<void(size_t)>& work) {
  const size_t threads =
      std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), count});
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        work(i);
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
}

// Pages drawing the same streams, with what they come out as.
struct Shared {
  std::optional<std::string> gray;
  bool agree = true;
  std::vector<size_t> pages;
};

class GrayByContent {
 public:
  GrayByContent(QPDF& pdf, const std::vector<Handle>& pages, std::vector<bool>& look,
                const AnnotationFacts* annotations)
      : pdf_(pdf), pages_(pages), look_(look), annotations_(annotations), info_(pages.size()) {}

  ContentEdit run() {
    read_pages();
    read_colours();
    read_appearances();
    decide_pictures();
    if (!read_readings()) {
      for (size_t p = 0; p < pages_.size(); ++p) out_.left.push_back(static_cast<int>(p));
      return std::move(out_);
    }
    decide_forms();
    edit_pages();
    edit_forms();
    list_gray_appearances();
    std::sort(out_.left.begin(), out_.left.end());
    note(shadings_.stopped());
    if (stopped_ != WalkStop::kNone)
      util::append_log("灰階：檔案的物件" + walk_stop_text(stopped_) + "，用到的頁面交給 PDFium");
    return std::move(out_);
  }

 private:
  // Each page's content streams, joined and decoded once for the pages
  // that share them.
  void read_pages() {
    for (size_t p = 0; p < pages_.size(); ++p) {
      try {
        read_page(p);
      } catch (const std::exception&) {
        info_[p].readable = false;
        look_[p] = true;
      }
    }
  }

  void read_page(size_t p) {
    Handle page = pages_[p];
    Handle res = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    const bool drawn_annotations =
        annotations_ ? annotations_->drawn[p] : DrawnOnly::annotations(page);
    look_[p] = drawn_annotations || drawn_only_.resources(res) || DrawnOnly::group(page);
    std::vector<QPDFObjGen> streams;
    Handle contents = page.getKey("/Contents");
    if (contents.isStream()) {
      streams.push_back(contents.getObjGen());
    } else if (contents.isArray()) {
      if (contents.getArrayNItems() > static_cast<int>(kMaxListed)) return;
      for (Handle s : contents.getArrayAsVector()) {
        if (!s.isStream()) return;
        streams.push_back(s.getObjGen());
      }
    } else if (!contents.isNull() || contents.isIndirect()) {
      // An object qpdf does not find (one the last update deleted) may be
      // drawn by PDFium from an older copy: not an empty page.
      return;
    }
    for (const QPDFObjGen& og : streams) ++stream_uses_[og];
    ObjectWalk walk;
    NamedSpaces spaces = spaces_of(res, profiles_, walk);
    note(walk.stopped());
    auto [unit, fresh] = units_.try_emplace(UnitKey{streams, spaces});
    if (fresh) unit->second.content = joined(streams);
    if (!unit->second.content) return;
    info_[p].streams = std::move(streams);
    info_[p].spaces = std::move(spaces);
    info_[p].xobjects = xobjects_of(res);
    info_[p].paints = shadings_.gray_names(res);
    info_[p].tilings = tilings_of(res);
    info_[p].readable = true;
  }

  std::optional<std::string> joined(const std::vector<QPDFObjGen>& streams) {
    std::string out;
    for (const QPDFObjGen& og : streams) {
      auto data =
          decoded_stream(pdf_.getObject(og), kMaxDecoded - std::min(kMaxDecoded, out.size()));
      if (!data) return std::nullopt;
      if (!out.empty()) out += '\n';
      out += *data;
    }
    held_ += out.size();
    if (held_ > kMaxHeld) return std::nullopt;
    return out;
  }

  // The colours every content uses (on threads), and the forms it draws.
  void read_colours() {
    std::vector<std::pair<const UnitKey*, Unit*>> read;
    for (auto& [key, unit] : units_)
      if (unit.content) read.emplace_back(&key, &unit);
    on_threads(read.size(), [&](size_t i) {
      read[i].second->colours = content_colours(*read[i].second->content, read[i].first->second);
    });
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (!info_[p].readable) continue;
      const Unit& unit = unit_of(info_[p]);
      if (!unit.colours) {
        info_[p].readable = false;
        continue;
      }
      colours_.insert(unit.colours->colours.begin(), unit.colours->colours.end());
      for (const std::string& name : unit.colours->xobjects)
        if (auto object = info_[p].xobjects.find(name); object != info_[p].xobjects.end())
          read_form_walk(object->second, false);
      for (const std::string& name : unit.colours->patterns)
        if (auto object = info_[p].tilings.find(name); object != info_[p].tilings.end())
          read_form_walk(object->second, false, true);
    }
  }

  void note(WalkStop why) {
    if (stopped_ == WalkStop::kNone) stopped_ = why;
  }

  const Unit& unit_of(const PageContent& page) const {
    return units_.at(UnitKey{page.streams, page.spaces});
  }

  bool is_picture(QPDFObjGen og) {
    try {
      Handle h = pdf_.getObject(og);
      return h.isStream() && name_of(h.getDict().getKey("/Subtype")) == "/Image";
    } catch (const std::exception&) {
      return false;
    }
  }

  // The forms nested in forms are followed as deep as the object rewrite
  // looks; a form past that is not read, and a page drawing it is not plain.
  void read_form_walk(QPDFObjGen og, bool appearance, bool tiling = false) {
    ObjectWalk walk(kMaxFormDepth + 1);
    read_form(og, walk, appearance, tiling);
    note(walk.stopped());
  }

  // A form and the forms it draws. An annotation's appearance is a form
  // whether or not it says so; a tiling pattern is read as one. A picture
  // is listed for decide_pictures.
  void read_form(QPDFObjGen og, ObjectWalk& walk, bool appearance, bool tiling = false) {
    if (forms_.count(og) || pictures_.count(og)) return;
    ObjectWalk::Step step(walk, og);
    if (!step) return;
    if (!appearance && !tiling && is_picture(og)) {
      pictures_[og] = false;
      return;
    }
    Form& form = forms_[og];
    try {
      Handle h = pdf_.getObject(og);
      if (!h.isStream()) return;
      Handle subtype = h.getDict().getKey("/Subtype");
      if (name_of(subtype) != "/Form" && !(appearance && subtype.isNull()) && !tiling) return;
      auto data = decoded_stream(h);
      if (!data || (held_ += data->size()) > kMaxHeld) return;
      Handle res = h.getDict().getKey("/Resources");
      ObjectWalk spaces_walk;
      form.spaces = spaces_of(res, profiles_, spaces_walk);
      note(spaces_walk.stopped());
      auto found = content_colours(*data, form.spaces);
      if (!found) return;
      form.resources = res;
      form.gray_pattern_space = found->gray_pattern_space;
      form.xobjects = xobjects_of(res);
      form.paints = shadings_.gray_names(res);
      form.tilings = tilings_of(res);
      form.patterns = found->patterns;
      form.drawn_only = drawn_only_.resources(res) || DrawnOnly::group(h.getDict());
      form.content = std::move(*data);
      form.used = found->xobjects;
      form.readable = true;
      colours_.insert(found->colours.begin(), found->colours.end());
      for (const std::string& name : form.used)
        if (auto inner = form.xobjects.find(name); inner != form.xobjects.end())
          read_form(inner->second, walk, false);
      for (const std::string& name : form.patterns)
        if (auto inner = form.tilings.find(name); inner != form.tilings.end())
          read_form(inner->second, walk, false, true);
    } catch (const std::exception&) {
      form.readable = false;
    }
  }

  // Annotation appearances, every page's, each stream once.
  void read_appearances() {
    if (annotations_) {
      for (const std::vector<QPDFObjGen>& streams : annotations_->appearances)
        for (const QPDFObjGen& og : streams)
          if (appearances_.insert(og).second) read_form_walk(og, true);
      return;
    }
    size_t budget = kMaxAppearanceEntries;
    for (size_t p = 0; p < pages_.size() && budget > 0; ++p) {
      try {
        auto annots = annotations_of(pages_[p]);
        if (!annots) continue;
        for (Handle a : *annots) {
          if (!a.isDictionary()) continue;
          std::vector<QPDFObjGen> found;
          appearance_streams(a, found, budget);
          for (const QPDFObjGen& og : found)
            if (appearances_.insert(og).second) read_form_walk(og, true);
        }
      } catch (const std::exception&) {
      }
    }
  }

  // Pictures are made gray where they stand, each once, before any content
  // is decided: a page drawing one whose samples cannot be read takes the
  // object rewrite.
  void decide_pictures() {
    size_t held = 0;
    for (auto& [og, gray] : pictures_)
      gray = make_image_xobject_gray(pdf_.getObject(og), profiles_, held, kMaxPictureBytes);
  }

  bool read_readings() {
    if (colours_.size() <= kMaxColours) readings_ = pdfium_colour_readings(colours_);
    return readings_.has_value();
  }

  // Forms are made gray where they stand, each once, when their content
  // and the forms they draw can be (a form's names are its own, so its gray
  // form does not depend on who draws it).
  void decide_forms() {
    for (const auto& [og, form] : forms_) {
      ObjectWalk walk(kMaxFormDepth + 1);
      gray_form(og, walk);
      note(walk.stopped());
    }
  }

  bool gray_form(QPDFObjGen og, ObjectWalk& walk) {
    if (auto picture = pictures_.find(og); picture != pictures_.end()) return picture->second;
    // A form drawing itself is not gray.
    ObjectWalk::Step step(walk, og);
    if (!step) return false;
    auto [known, fresh] = gray_forms_.try_emplace(og);
    if (!fresh) return known->second.has_value();
    auto form = forms_.find(og);
    if (form == forms_.end() || !form->second.readable) return false;
    auto gray = gray_content(
        form->second.content, *readings_,
        {.form_is_gray =
             [&](std::string_view inner) {
               auto object = form->second.xobjects.find(std::string(inner));
               return object != form->second.xobjects.end() && gray_form(object->second, walk);
             },
         .forms_made_gray = true,
         .paint_is_gray =
             [&](std::string_view name, bool pattern) {
               auto tiling = form->second.tilings.find(std::string(name));
               if (pattern && tiling != form->second.tilings.end())
                 return gray_form(tiling->second, walk);
               return form->second.paints.count((pattern ? "p" : "s") + std::string(name)) > 0;
             },
         .spaces = &form->second.spaces});
    auto& slot = gray_forms_[og];
    slot = std::move(gray);
    return slot.has_value();
  }

  // Whether a named shading or pattern draws in gray, once every form and
  // tiling read is decided.
  GrayPaintCheck paint_check(const std::set<std::string>& paints, const Named& tilings) const {
    return [this, &paints, &tilings](std::string_view name, bool pattern) {
      if (pattern && tilings.count(std::string(name))) return form_is_gray(tilings, name);
      return paints.count((pattern ? "p" : "s") + std::string(name)) > 0;
    };
  }

  // Every form read is decided by now: the pages only look them up.
  bool form_is_gray(const Named& named, std::string_view name) const {
    auto object = named.find(std::string(name));
    if (object == named.end()) return false;
    if (auto picture = pictures_.find(object->second); picture != pictures_.end())
      return picture->second;
    auto gray = gray_forms_.find(object->second);
    return gray != gray_forms_.end() && gray->second.has_value();
  }

  // Whether a form, or one drawn in it, holds what only drawing shows; a
  // form the walk stops at is drawn to check.
  bool forms_drawn_only(const Named& named, const std::set<std::string>& used) {
    ObjectWalk walk(kMaxFormDepth + 1);
    const bool look = forms_drawn_only(named, used, walk);
    note(walk.stopped());
    return look;
  }

  bool forms_drawn_only(const Named& named, const std::set<std::string>& used, ObjectWalk& walk) {
    for (const std::string& name : used) {
      auto object = named.find(name);
      if (object == named.end()) continue;
      // A picture made gray is drawn as it reads.
      if (auto picture = pictures_.find(object->second);
          picture != pictures_.end() && picture->second)
        continue;
      ObjectWalk::Step step(walk, object->second);
      if (!step) return true;
      auto [known, fresh] = form_looks_.try_emplace(object->second, false);
      if (fresh) {
        auto form = forms_.find(object->second);
        known->second = form == forms_.end() || !form->second.readable || form->second.drawn_only ||
                        forms_drawn_only(form->second.xobjects, form->second.used, walk);
      }
      if (known->second) return true;
    }
    return false;
  }

  // Pages drawing the same streams are edited once, when the streams come
  // out the same for each of them (their forms may differ) and no other
  // page draws any of them; else all of them take the object rewrite.
  void edit_pages() {
    using Key =
        std::tuple<std::vector<QPDFObjGen>, Named, std::set<std::string>, Named, NamedSpaces>;
    std::map<Key, std::optional<std::string>> done;
    for (const PageContent& page : info_)
      if (page.readable)
        done.try_emplace(Key{page.streams, page.xobjects, page.paints, page.tilings, page.spaces});
    std::vector<decltype(done)::iterator> pending;
    for (auto it = done.begin(); it != done.end(); ++it) pending.push_back(it);
    on_threads(pending.size(), [&](size_t i) {
      const auto& [streams, named, paints, tilings, spaces] = pending[i]->first;
      pending[i]->second = gray_content(
          *units_.at(UnitKey{streams, spaces}).content, *readings_,
          {.form_is_gray = [&](std::string_view name) { return form_is_gray(named, name); },
           .forms_made_gray = true,
           .paint_is_gray = paint_check(paints, tilings),
           .spaces = &spaces});
    });
    std::map<std::vector<QPDFObjGen>, Shared> shared;
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (!info_[p].readable) {
        out_.left.push_back(static_cast<int>(p));
        continue;
      }
      auto known = done.find(Key{info_[p].streams, info_[p].xobjects, info_[p].paints,
                                 info_[p].tilings, info_[p].spaces});
      auto [it, fresh] = shared.try_emplace(info_[p].streams, Shared{known->second, true, {}});
      if (!fresh) it->second.agree = it->second.agree && it->second.gray == known->second;
      it->second.pages.push_back(p);
    }
    for (auto& [streams, group] : shared) {
      if (!edit_shared(streams, group)) {
        for (size_t p : group.pages) out_.left.push_back(static_cast<int>(p));
        continue;
      }
      for (size_t p : group.pages) {
        ++out_.edited;
        const ContentColours& used = *unit_of(info_[p]).colours;
        if (used.gray_pattern_space)
          add_gray_pattern_space(QPDFPageObjectHelper(pages_[p]).getAttribute("/Resources", false));
        if (!look_[p]) {
          look_[p] = forms_drawn_only(info_[p].xobjects, used.xobjects) ||
                     forms_drawn_only(info_[p].tilings, used.patterns);
        }
      }
    }
  }

  // Several streams are edited each alone where each can be: a stream that
  // is a form or an appearance too then comes out the same for every use.
  // Else the first stream takes the whole content and the others none (the
  // page draws their concatenation either way), unless one of them has
  // another use. False: the pages take the object rewrite.
  bool edit_shared(const std::vector<QPDFObjGen>& streams, const Shared& group) {
    bool own = true;
    for (const QPDFObjGen& og : streams) own = own && stream_uses_[og] == group.pages.size();
    if (!own || !group.agree || !group.gray) return false;
    std::optional<std::vector<std::string>> pieces;
    const PageContent& first = info_[group.pages.front()];
    if (streams.size() > 1) {
      pieces = gray_pieces(streams, first);
      bool other_use = false;
      for (const QPDFObjGen& og : streams) other_use = other_use || forms_.count(og) > 0;
      if (!pieces && other_use) return false;
    }
    if (*group.gray == *unit_of(first).content) return true;
    try {
      for (size_t k = 0; k < streams.size(); ++k) {
        const std::string& data = pieces ? (*pieces)[k] : k == 0 ? *group.gray : std::string();
        if (!pieces || !data.empty()) {
          pdf_.getObject(streams[k]).replaceStreamData(data, Handle::newNull(), Handle::newNull());
          out_.replaced.insert(streams[k]);
        }
      }
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Each of a page's content streams made gray alone (empty where one
  // stays as it is); nullopt when one of them cannot be read or edited
  // alone.
  std::optional<std::vector<std::string>> gray_pieces(const std::vector<QPDFObjGen>& streams,
                                                      const PageContent& page) {
    std::vector<std::string> out;
    for (const QPDFObjGen& og : streams) {
      auto data = decoded_stream(pdf_.getObject(og));
      if (!data) return std::nullopt;
      auto gray = gray_content(
          *data, *readings_,
          {.form_is_gray = [&](std::string_view name) { return form_is_gray(page.xobjects, name); },
           .forms_made_gray = true,
           .paint_is_gray = paint_check(page.paints, page.tilings),
           .spaces = &page.spaces});
      if (!gray) return std::nullopt;
      out.push_back(*gray == *data ? std::string() : std::move(*gray));
    }
    return out;
  }

  void edit_forms() {
    for (auto& [og, gray] : gray_forms_) {
      auto form = forms_.find(og);
      if (!gray || form == forms_.end() || *gray == form->second.content) continue;
      try {
        pdf_.getObject(og).replaceStreamData(*gray, Handle::newNull(), Handle::newNull());
        out_.replaced.insert(og);
        if (form->second.gray_pattern_space) add_gray_pattern_space(form->second.resources);
      } catch (const std::exception&) {
        // It stays as it was; the pages drawing it are drawn to check.
        unchanged_.insert(og);
        std::fill(look_.begin(), look_.end(), true);
      }
    }
  }

  // The appearance streams now gray throughout (those holding what only
  // drawing shows are not).
  void list_gray_appearances() {
    for (const QPDFObjGen& og : appearances_) {
      if (!form_is_gray({{"a", og}}, "a") || unchanged_.count(og)) continue;
      if (forms_drawn_only({{"a", og}}, {"a"})) continue;
      out_.gray_appearances.insert(og);
    }
  }

  QPDF& pdf_;
  const std::vector<Handle>& pages_;
  std::vector<bool>& look_;
  const AnnotationFacts* annotations_;
  std::vector<PageContent> info_;
  std::map<QPDFObjGen, Form> forms_;
  std::map<QPDFObjGen, bool> pictures_;  // whether each reads gray now
  std::map<UnitKey, Unit> units_;
  std::map<QPDFObjGen, size_t> stream_uses_;
  std::set<WrittenColour> colours_;
  std::set<QPDFObjGen> appearances_;
  std::optional<std::map<WrittenColour, ReadColour>> readings_;
  std::map<QPDFObjGen, std::optional<std::string>> gray_forms_;
  std::map<QPDFObjGen, bool> form_looks_;
  std::set<QPDFObjGen> unchanged_;
  DrawnOnly drawn_only_;
  SrgbProfiles profiles_;
  GrayShadings shadings_;
  size_t held_ = 0;  // bytes of content decoded; past kMaxHeld, pages take the object rewrite
  WalkStop stopped_ = WalkStop::kNone;  // the first stop of a walk over the file's objects
  ContentEdit out_;
};

}  // namespace

ContentEdit gray_by_content(QPDF& pdf, const std::vector<Handle>& pages, std::vector<bool>& look,
                            const AnnotationFacts* annotations) {
  return GrayByContent(pdf, pages, look, annotations).run();
}

}  // namespace engine
