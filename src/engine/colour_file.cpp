#include "engine/colour_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/annotation_entries.h"
#include "engine/colour.h"
#include "engine/colour_spaces.h"
#include "engine/gray_content.h"
#include "engine/gray_pictures.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf_runner.h"
#include "engine/qpdf_streams.h"
#include "engine/rewrite_losses.h"
#include "engine/small_doc_rewrite.h"
#include "engine/written_copies.h"
#include "pdfium/form_tree.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

// Bounds on what is read of a file: one content stream or form decoded,
// the forms nested in forms (as deep as the object rewrite looks), the
// entries of one list looked at, the objects copied for one small document.
constexpr size_t kMaxHeld = size_t{1} << 30;  // all the content decoded at once
constexpr size_t kMaxColours = 100000;        // distinct colours read through PDFium's probe
constexpr int kMaxFormDepth = 8;
// Pages per small document of the object rewrite: few enough that
// regenerating each of them costs little, enough to share their fonts.
constexpr size_t kPagesPerSmallDoc = 8;
constexpr int kRebuildDpi = 200;

std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// The named XObjects of a resource dictionary that are objects of their
// own, by name without "/".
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

// ---- the content rewrite ----

struct Form {
  bool readable = false;
  std::string content;
  std::map<std::string, QPDFObjGen> xobjects;
  std::set<std::string> used;  // the names its content draws
  bool drawn_only = false;     // holds what only drawing shows
};

struct PageContent {
  bool readable = false;
  std::vector<QPDFObjGen> streams;
  std::map<std::string, QPDFObjGen> xobjects;
};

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

// Each of a page's content streams made gray alone (empty where one
// stays as it is); nullopt when one of them cannot be read or edited alone.
std::optional<std::vector<std::string>> gray_pieces(
    QPDF& pdf, const std::vector<QPDFObjGen>& streams,
    const std::map<WrittenColour, ReadColour>& readings, const GrayFormCheck& form_is_gray) {
  std::vector<std::string> out;
  for (const QPDFObjGen& og : streams) {
    auto data = decoded_stream(pdf.getObject(og));
    if (!data) return std::nullopt;
    auto gray = gray_content(*data, readings, form_is_gray, true);
    if (!gray) return std::nullopt;
    out.push_back(*gray == *data ? std::string() : std::move(*gray));
  }
  return out;
}

// Grayscale by editing content streams and annotation appearances. Returns,
// ascending, the pages left for the object rewrite; sets `look` for the
// edited pages whose structure holds what only drawing shows, and
// `gray_appearances` to the appearance streams now gray throughout (those
// holding what only drawing shows are not).
std::vector<int> gray_by_content(QPDF& pdf, std::vector<Handle>& pages, std::vector<bool>& look,
                                 size_t& edited, std::set<QPDFObjGen>& gray_appearances) {
  const size_t n = pages.size();
  std::vector<PageContent> info(n);
  std::map<QPDFObjGen, Form> forms;
  std::map<std::vector<QPDFObjGen>, Unit> units;
  std::map<QPDFObjGen, size_t> stream_uses;
  std::set<WrittenColour> colours;
  DrawnOnly drawn_only;
  size_t held = 0;  // bytes of content decoded; past kMaxHeld, pages take the object rewrite

  // An annotation's appearance is a form whether or not it says so.
  std::function<void(QPDFObjGen, int, bool)> read_form = [&](QPDFObjGen og, int depth,
                                                             bool appearance) {
    if (forms.count(og)) return;
    Form& form = forms[og];
    try {
      Handle h = pdf.getObject(og);
      if (!h.isStream()) return;
      Handle subtype = h.getDict().getKey("/Subtype");
      if (name_of(subtype) != "/Form" && !(appearance && subtype.isNull())) return;
      auto data = decoded_stream(h);
      if (!data || (held += data->size()) > kMaxHeld) return;
      auto found = content_colours(*data);
      if (!found) return;
      Handle res = h.getDict().getKey("/Resources");
      form.xobjects = xobjects_of(res);
      form.drawn_only = drawn_only.resources(res) || DrawnOnly::group(h.getDict());
      form.content = std::move(*data);
      form.used = found->xobjects;
      form.readable = true;
      colours.insert(found->colours.begin(), found->colours.end());
      if (depth >= kMaxFormDepth) return;
      for (const std::string& name : form.used)
        if (auto inner = form.xobjects.find(name); inner != form.xobjects.end())
          read_form(inner->second, depth + 1, false);
    } catch (const std::exception&) {
      form.readable = false;
    }
  };
  auto read_forms = [&](const std::map<std::string, QPDFObjGen>& named,
                        const std::set<std::string>& used) {
    for (const std::string& name : used)
      if (auto object = named.find(name); object != named.end())
        read_form(object->second, 0, false);
  };

  for (size_t p = 0; p < n; ++p) {
    try {
      Handle page = pages[p];
      Handle res = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
      look[p] = DrawnOnly::annotations(page) || drawn_only.resources(res) || DrawnOnly::group(page);
      std::vector<QPDFObjGen> streams;
      Handle contents = page.getKey("/Contents");
      if (contents.isStream()) {
        streams.push_back(contents.getObjGen());
      } else if (contents.isArray()) {
        if (contents.getArrayNItems() > static_cast<int>(kMaxListed)) continue;
        bool all_streams = true;
        for (Handle s : contents.getArrayAsVector()) {
          all_streams = all_streams && s.isStream();
          if (!all_streams) break;
          streams.push_back(s.getObjGen());
        }
        if (!all_streams) continue;
      } else if (!contents.isNull() || contents.isIndirect()) {
        // An object qpdf does not find (one the last update deleted) may
        // be drawn by PDFium from an older copy: not an empty page.
        continue;
      }
      for (const QPDFObjGen& og : streams) ++stream_uses[og];
      auto [unit, fresh] = units.try_emplace(streams);
      if (fresh) {
        std::string joined;
        bool ok = true;
        for (const QPDFObjGen& og : streams) {
          auto data =
              decoded_stream(pdf.getObject(og), kMaxDecoded - std::min(kMaxDecoded, joined.size()));
          if (!data) {
            ok = false;
            break;
          }
          if (!joined.empty()) joined += '\n';
          joined += *data;
        }
        held += joined.size();
        if (ok && held <= kMaxHeld) unit->second.content = std::move(joined);
      }
      if (!unit->second.content) continue;
      info[p].streams = std::move(streams);
      info[p].xobjects = xobjects_of(res);
      info[p].readable = true;
    } catch (const std::exception&) {
      info[p].readable = false;
      look[p] = true;
    }
  }
  {
    std::vector<Unit*> read;
    for (auto& [streams, unit] : units)
      if (unit.content) read.push_back(&unit);
    on_threads(read.size(),
               [&](size_t i) { read[i]->colours = content_colours(*read[i]->content); });
  }
  for (size_t p = 0; p < n; ++p) {
    if (!info[p].readable) continue;
    const Unit& unit = units.at(info[p].streams);
    if (!unit.colours) {
      info[p].readable = false;
      continue;
    }
    colours.insert(unit.colours->colours.begin(), unit.colours->colours.end());
    read_forms(info[p].xobjects, unit.colours->xobjects);
  }
  // Annotation appearances, every page's, each stream once.
  std::set<QPDFObjGen> appearances;
  size_t budget = kMaxAppearanceEntries;
  for (size_t p = 0; p < n && budget > 0; ++p) {
    try {
      auto annots = annotations_of(pages[p]);
      if (!annots) continue;
      for (Handle a : *annots) {
        if (!a.isDictionary()) continue;
        std::vector<QPDFObjGen> found;
        appearance_streams(a, found, budget);
        for (const QPDFObjGen& og : found)
          if (appearances.insert(og).second) read_form(og, 0, true);
      }
    } catch (const std::exception&) {
    }
  }

  std::vector<int> left;
  auto readings = colours.size() <= kMaxColours ? pdfium_colour_readings(colours) : std::nullopt;
  if (!readings) {
    for (size_t p = 0; p < n; ++p) left.push_back(static_cast<int>(p));
    return left;
  }

  // Forms are made gray where they stand, each once, when their content
  // and the forms they draw can be (a form's names are its own, so its gray
  // form does not depend on who draws it).
  std::map<QPDFObjGen, std::optional<std::string>> gray_forms;
  std::function<bool(QPDFObjGen, int)> gray_form = [&](QPDFObjGen og, int depth) {
    if (depth > kMaxFormDepth) return false;
    // Empty while it is being decided: a form drawing itself is not gray.
    auto [known, fresh] = gray_forms.try_emplace(og);
    if (!fresh) return known->second.has_value();
    auto form = forms.find(og);
    if (form == forms.end() || !form->second.readable) return false;
    auto gray = gray_content(
        form->second.content, *readings,
        [&](std::string_view inner) {
          auto object = form->second.xobjects.find(std::string(inner));
          return object != form->second.xobjects.end() && gray_form(object->second, depth + 1);
        },
        true);
    auto& slot = gray_forms[og];
    slot = std::move(gray);
    return slot.has_value();
  };
  for (const auto& [og, form] : forms) gray_form(og, 0);
  // Every form read is decided now: the pages only look them up.
  auto form_is_gray = [&](const std::map<std::string, QPDFObjGen>& named, std::string_view name) {
    auto object = named.find(std::string(name));
    if (object == named.end()) return false;
    auto gray = gray_forms.find(object->second);
    return gray != gray_forms.end() && gray->second.has_value();
  };
  // Whether a form, or one drawn in it, holds what only drawing shows.
  std::map<QPDFObjGen, bool> form_looks;
  std::function<bool(const std::map<std::string, QPDFObjGen>&, const std::set<std::string>&, int)>
      forms_drawn_only = [&](const std::map<std::string, QPDFObjGen>& named,
                             const std::set<std::string>& used, int depth) {
        if (depth > kMaxFormDepth) return true;
        for (const std::string& name : used) {
          auto object = named.find(name);
          if (object == named.end()) continue;
          auto [known, fresh] = form_looks.try_emplace(object->second, false);
          if (fresh) {
            auto form = forms.find(object->second);
            known->second = form == forms.end() || !form->second.readable ||
                            form->second.drawn_only ||
                            forms_drawn_only(form->second.xobjects, form->second.used, depth + 1);
          }
          if (known->second) return true;
        }
        return false;
      };

  // Pages drawing the same streams are edited once, when the streams come
  // out the same for each of them (their forms may differ) and no other
  // page draws any of them; else all of them take the object rewrite.
  struct Shared {
    std::optional<std::string> gray;
    bool agree = true;
    std::vector<size_t> pages;
  };
  std::map<std::vector<QPDFObjGen>, Shared> shared;
  std::map<std::pair<std::vector<QPDFObjGen>, std::map<std::string, QPDFObjGen>>,
           std::optional<std::string>>
      done;
  for (size_t p = 0; p < n; ++p)
    if (info[p].readable) done.try_emplace(std::make_pair(info[p].streams, info[p].xobjects));
  {
    std::vector<decltype(done)::iterator> pending;
    for (auto it = done.begin(); it != done.end(); ++it) pending.push_back(it);
    on_threads(pending.size(), [&](size_t i) {
      const auto& [streams, named] = pending[i]->first;
      pending[i]->second = gray_content(
          *units.at(streams).content, *readings,
          [&](std::string_view name) { return form_is_gray(named, name); }, true);
    });
  }
  for (size_t p = 0; p < n; ++p) {
    if (!info[p].readable) {
      left.push_back(static_cast<int>(p));
      continue;
    }
    auto known = done.find(std::make_pair(info[p].streams, info[p].xobjects));
    auto [it, fresh] = shared.try_emplace(info[p].streams, Shared{known->second, true, {}});
    if (!fresh) it->second.agree = it->second.agree && it->second.gray == known->second;
    it->second.pages.push_back(p);
  }
  for (auto& [streams, group] : shared) {
    bool own = true;
    for (const QPDFObjGen& og : streams) own = own && stream_uses[og] == group.pages.size();
    if (!own || !group.agree || !group.gray) {
      for (size_t p : group.pages) left.push_back(static_cast<int>(p));
      continue;
    }
    const Unit& unit = units.at(streams);
    // Several streams are edited each alone where each can be: a stream
    // that is a form or an appearance too then comes out the same for
    // every use. Else the first stream takes the whole content and the
    // others none (the page draws their concatenation either way), unless
    // one of them has another use: that page takes the object rewrite.
    std::optional<std::vector<std::string>> pieces;
    if (streams.size() > 1) {
      const auto& named = info[group.pages.front()].xobjects;
      pieces = gray_pieces(pdf, streams, *readings,
                           [&](std::string_view name) { return form_is_gray(named, name); });
      bool other_use = false;
      for (const QPDFObjGen& og : streams) other_use = other_use || forms.count(og) > 0;
      if (!pieces && other_use) {
        for (size_t p : group.pages) left.push_back(static_cast<int>(p));
        continue;
      }
    }
    if (*group.gray != *unit.content) {
      try {
        for (size_t k = 0; k < streams.size(); ++k) {
          const std::string& data = pieces ? (*pieces)[k] : k == 0 ? *group.gray : std::string();
          if (!pieces || !data.empty())
            pdf.getObject(streams[k]).replaceStreamData(data, Handle::newNull(), Handle::newNull());
        }
      } catch (const std::exception&) {
        for (size_t p : group.pages) left.push_back(static_cast<int>(p));
        continue;
      }
    }
    for (size_t p : group.pages) {
      ++edited;
      if (!look[p])
        look[p] = forms_drawn_only(info[p].xobjects, units.at(streams).colours->xobjects, 0);
    }
  }
  std::set<QPDFObjGen> unchanged;
  for (auto& [og, gray] : gray_forms) {
    auto form = forms.find(og);
    if (!gray || form == forms.end() || *gray == form->second.content) continue;
    try {
      pdf.getObject(og).replaceStreamData(*gray, Handle::newNull(), Handle::newNull());
    } catch (const std::exception&) {
      // It stays as it was; the pages drawing it are drawn to check.
      unchanged.insert(og);
      for (size_t p = 0; p < n; ++p) look[p] = true;
    }
  }
  for (const QPDFObjGen& og : appearances) {
    if (!form_is_gray({{"a", og}}, "a") || unchanged.count(og)) continue;
    if (forms_drawn_only({{"a", og}}, {"a"}, 0)) continue;
    gray_appearances.insert(og);
  }
  std::sort(left.begin(), left.end());
  return left;
}

// ---- the rebuild ----

// The pages with a widget whose appearance is not known to be gray (or
// that has none: a viewer then makes one from the field's colours).
std::vector<int> widgets_not_gray(const std::vector<Handle>& pages,
                                  const std::set<QPDFObjGen>& gray_appearances) {
  std::vector<int> out;
  size_t budget = kMaxAppearanceEntries;
  for (size_t p = 0; p < pages.size(); ++p) {
    bool sure = true;
    try {
      auto annots = annotations_of(pages[p]);
      sure = annots.has_value();
      for (size_t i = 0; sure && i < annots->size(); ++i) {
        Handle a = (*annots)[i];
        if (!a.isDictionary() || name_of(a.getKey("/Subtype")) != "/Widget") continue;
        std::vector<QPDFObjGen> streams;
        sure = a.hasKey("/AP") && appearance_streams(a, streams, budget);
        for (const QPDFObjGen& og : streams) sure = sure && gray_appearances.count(og) > 0;
      }
    } catch (const std::exception&) {
      sure = false;
    }
    if (!sure) out.push_back(static_cast<int>(p));
  }
  return out;
}

// Whether PDFium's drawing leaves the document's form layer out
// (form_tree.h).
bool form_layer_left_out(QPDF& pdf) {
  try {
    return pdfium::check_form_field_tree(pdf).verdict != pdfium::FormTreeCheck::Verdict::kSound;
  } catch (const std::exception&) {
    return true;
  }
}

// CalGray spaces of the pages' resources named DeviceGray (colour_spaces.h).
void device_gray_spaces(const std::vector<Handle>& pages) {
  std::set<QPDFObjGen> seen;
  for (Handle page : pages) {
    try {
      make_cal_gray_device_gray(QPDFPageObjectHelper(page).getAttribute("/Resources", false), seen);
    } catch (const std::exception&) {
    }
  }
}

// Every annotation's own colours made gray (annotation_entries.h).
void gray_annotations(const std::vector<Handle>& pages) {
  for (Handle page : pages) {
    try {
      if (auto annots = annotations_of(page))
        for (Handle a : *annots) gray_annotation_colours(a);
    } catch (const std::exception&) {
    }
  }
}

struct Opened {
  std::unique_ptr<QPDF> pdf;
  std::vector<Handle> pages;
};

std::optional<Opened> open_with_pages(const fs::path& path, std::string& why) {
  Opened o;
  o.pdf = pdfium::open_qpdf_file(path, &why);
  if (!o.pdf) return std::nullopt;
  try {
    o.pages = o.pdf->getAllPages();
  } catch (const std::exception& e) {
    why = e.what();
    return std::nullopt;
  }
  if (o.pages.empty()) return std::nullopt;
  return o;
}

// The stage on a file qpdf opened. `unreadable`: what qpdf wrote of a
// file it repaired does not open again.
util::Status change_opened(Opened& opened, const fs::path& input, const fs::path& out, bool gray,
                           bool remove_background, ColourFileWork& counts, bool& unreadable) {
  QPDF& pdf = *opened.pdf;
  std::vector<Handle>& pages = opened.pages;
  const size_t n = pages.size();
  counts = ColourFileWork{};
  counts.pages = n;

  std::vector<bool> look(n, false);
  std::vector<int> left;
  std::set<QPDFObjGen> gray_appearances;
  if (gray) device_gray_spaces(pages);
  if (gray && !remove_background) {
    left = gray_by_content(pdf, pages, look, counts.by_content, gray_appearances);
  } else {
    // Background removal needs each path's bounds, which only the object
    // rewrite has.
    for (size_t p = 0; p < n; ++p) left.push_back(static_cast<int>(p));
  }
  std::vector<int> rebuild;
  // A page the rewrite would lose marks of keeps them: in grayscale it
  // becomes a picture, for background removal alone it stays as it is.
  std::vector<int> rewritten;
  for (int p : left) {
    if (!rewrite_loses_marks(pages[static_cast<size_t>(p)]))
      rewritten.push_back(p);
    else if (gray)
      rebuild.push_back(p);
  }
  CopiedStreams copied;
  for (size_t from = 0; from < rewritten.size(); from += kPagesPerSmallDoc) {
    const std::vector<int> few(
        rewritten.begin() + static_cast<ptrdiff_t>(from),
        rewritten.begin() +
            static_cast<ptrdiff_t>(std::min(rewritten.size(), from + kPagesPerSmallDoc)));
    auto marked = rewrite_in_small_document(pdf, pages, few, gray, remove_background, copied);
    if (!marked) return marked.error();
    rebuild.insert(rebuild.end(), marked->begin(), marked->end());
    for (int p : few) look[static_cast<size_t>(p)] = true;
  }
  counts.by_objects = rewritten.size();
  std::sort(rebuild.begin(), rebuild.end());
  if (!gray) rebuild.clear();
  if (gray) {
    // Where PDFium leaves the form layer out, the check's drawing shows no
    // widget: a page with one not known to be gray becomes a picture.
    std::vector<int> unsure = widgets_not_gray(pages, gray_appearances);
    if (!unsure.empty() && form_layer_left_out(pdf)) {
      std::vector<int> both;
      std::set_union(rebuild.begin(), rebuild.end(), unsure.begin(), unsure.end(),
                     std::back_inserter(both));
      rebuild = std::move(both);
    }
    gray_annotations(pages);
  }

  if (auto written = write_qpdf_file(pdf, out); !written) return written;
  const bool any_look = gray && std::find(look.begin(), look.end(), true) != look.end();
  if (any_look || !rebuild.empty()) {
    auto doc = open_pdf_file(out);
    if (!doc) return doc.error();
    if (page_count(doc.value()) != n) {
      unreadable = true;
      return util::make_error(pages_lost_text(n, page_count(doc.value())));
    }
    for (size_t p = 0; p < n; ++p) {
      if (!look[p] || std::binary_search(rebuild.begin(), rebuild.end(), static_cast<int>(p)))
        continue;
      ++counts.drawn;
      if (page_has_colour(doc.value(), static_cast<int>(p))) {
        rebuild.insert(std::upper_bound(rebuild.begin(), rebuild.end(), static_cast<int>(p)),
                       static_cast<int>(p));
      }
    }
    close_pdf_doc(doc.value());
  }
  if (!rebuild.empty()) {
    // The pictures show the pages as the window does: drawn from the file
    // as it came.
    auto doc = open_pdf_file(input);
    if (!doc) return doc.error();
    if (page_count(doc.value()) != n)
      return util::make_error(pages_lost_text(n, page_count(doc.value())));
    size_t budget = kMaxAppearanceEntries;
    for (int p : rebuild) {
      Handle page = pages[static_cast<size_t>(p)];
      std::vector<bool> kept;
      try {
        if (auto annots = annotations_of(page))
          kept = annotations_kept(*annots, gray_appearances, budget);
      } catch (const std::exception&) {
        kept.clear();
      }
      auto picture = gray_picture_of_page(doc.value(), p, kRebuildDpi, kept);
      if (!picture) return picture.error();
      try {
        replace_by_picture(pdf, page, picture.value(), page_size(doc.value(), p), kept);
      } catch (const std::exception& e) {
        util::append_log(std::string("灰階：無法換成圖片：") + e.what());
        return util::make_error(kRebuildFailedText);
      }
    }
    counts.rebuilt = rebuild.size();
    close_pdf_doc(doc.value());
    if (auto written = write_qpdf_file(pdf, out); !written) return written;
  }
  // What qpdf writes of a file it had to repair may not open again.
  if (pdf.anyWarnings())
    if (auto checked = check_qpdf_output(out, static_cast<uint32_t>(n)); !checked) {
      unreadable = true;
      return checked;
    }
  return util::Ok{};
}

}  // namespace

util::Status change_file_colours(util::WorkFiles& files, const fs::path& in, const fs::path& out,
                                 bool gray, bool remove_background, ColourFileWork* work) {
  ColourFileWork counts;
  std::string why;
  std::optional<util::Status> first;
  fs::path input = in;
  // The pages as the window shows them: a tree qpdf reads otherwise (one
  // that loops or refers to itself) is read from PDFium's copies.
  const std::optional<uint32_t> shown = file_page_count(in);
  for (std::optional<WrittenCopy> kind :
       {std::optional<WrittenCopy>(), std::optional(WrittenCopy::kSaved),
        std::optional(WrittenCopy::kPagesOnly)}) {
    if (kind) {
      util::append_log("色彩：qpdf 無法處理，改用 PDFium 的副本：" + first->error().text);
      // Its failure (a full disk among them) ends the stage.
      auto copy = pdfium_written_copy(files, in, *kind);
      if (!copy) return copy.error();
      input = copy.value();
    }
    auto opened = open_with_pages(input, why);
    if (!opened) {
      if (!first) first = util::make_error(std::string(kQpdfFailedPrefix) + why);
      continue;
    }
    if (shown && *shown > 0 && opened->pages.size() != *shown) {
      if (!first)
        first =
            util::make_error(pages_lost_text(*shown, static_cast<uint32_t>(opened->pages.size())));
      continue;
    }
    bool unreadable = false;
    util::Status done =
        change_opened(*opened, input, out, gray, remove_background, counts, unreadable);
    if (done || !unreadable) {
      if (done && work) *work = counts;
      return done;
    }
    if (!first) first = done;
  }
  return *first;
}

}  // namespace engine
