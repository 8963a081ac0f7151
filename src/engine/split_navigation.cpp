#include "engine/split_navigation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <unordered_map>

#include "engine/pdf_syntax.h"
#include "engine/pdf_update.h"
#include "engine/plain_page_tree.h"
#include "engine/qpdf_json_values.h"
#include "engine/qpdf_runner.h"
#include "util/unique_fd.h"

namespace engine {
namespace {

using nlohmann::json;

std::string ref(uint64_t object) { return std::to_string(object) + " 0 R"; }

// Objects of qpdf's JSON by reference, following references.
class Objects {
 public:
  explicit Objects(const json& doc) {
    auto q = doc.find("qpdf");
    if (q != doc.end() && q->is_array() && q->size() >= 2 && (*q)[1].is_object())
      objects_ = &(*q)[1];
  }

  const json* resolve(const json& v) const {
    const json* at = &v;
    for (int hops = 0; hops < 8 && json_is_reference(*at); ++hops) {
      if (!objects_) return nullptr;
      auto found = objects_->find("obj:" + at->get<std::string>());
      if (found == objects_->end() || !found->is_object()) return nullptr;
      auto value = found->find("value");
      if (value == found->end()) return nullptr;
      at = &*value;
    }
    return json_is_reference(*at) ? nullptr : at;
  }

  const json* member(const json& dict, const char* key) const {
    if (!dict.is_object()) return nullptr;
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : resolve(*found);
  }

 private:
  const json* objects_ = nullptr;
};

std::unordered_map<std::string, uint64_t> pages_by_reference(const json& doc) {
  std::unordered_map<std::string, uint64_t> page_of;
  if (auto pages = doc.find("pages"); doc.is_object() && pages != doc.end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          page_of.emplace(o->get<std::string>(), page_of.size());
  return page_of;
}

struct Destination {
  uint64_t page = 0;
  std::string view;
};

// An explicit destination [page view...], a dictionary with /D, or a
// reference to either; nullopt for anything else.
std::optional<Destination> explicit_destination(
    const Objects& objects, const json& v,
    const std::unordered_map<std::string, uint64_t>& page_of) {
  const json* d = objects.resolve(v);
  if (d && d->is_object()) d = objects.member(*d, "/D");
  if (!d || !d->is_array() || d->empty() || !(*d)[0].is_string()) return std::nullopt;
  auto page = page_of.find((*d)[0].get<std::string>());
  if (page == page_of.end()) return std::nullopt;
  Destination dest{page->second, {}};
  for (size_t i = 1; i < d->size(); ++i)
    dest.view += (i > 1 ? " " : "") + pdf_text_of_json((*d)[i]);
  return dest;
}

void walk_name_tree(const Objects& objects, const json& node, int depth,
                    const std::unordered_map<std::string, uint64_t>& page_of,
                    DocumentNavigation& nav, std::unordered_map<std::string, size_t>& by_key) {
  if (depth > 32 || !node.is_object()) return;
  if (const json* names = objects.member(node, "/Names"); names && names->is_array()) {
    for (size_t i = 0; i + 1 < names->size(); i += 2) {
      auto name = pdf_string_of_json((*names)[i]);
      auto dest = explicit_destination(objects, (*names)[i + 1], page_of);
      if (!name || !dest) continue;
      by_key.emplace((*names)[i].get<std::string>(), nav.destinations.size());
      nav.destinations.push_back({*name, dest->page, dest->view});
    }
  }
  if (const json* kids = objects.member(node, "/Kids"); kids && kids->is_array())
    for (const auto& kid : *kids)
      if (const json* k = objects.resolve(kid))
        walk_name_tree(objects, *k, depth + 1, page_of, nav, by_key);
}

}  // namespace

DocumentNavigation navigation_from_json(const json& doc, const std::string& catalog_ref) {
  DocumentNavigation nav;
  if (!doc.is_object()) return nav;
  const std::unordered_map<std::string, uint64_t> page_of = pages_by_reference(doc);
  const Objects objects(doc);
  const json* catalog = objects.resolve(json(catalog_ref));
  if (!catalog || !catalog->is_object()) return nav;

  std::unordered_map<std::string, size_t> by_key;  // qpdf's text of a name
  if (const json* names = objects.member(*catalog, "/Names"))
    if (const json* dests = objects.member(*names, "/Dests"))
      walk_name_tree(objects, *dests, 0, page_of, nav, by_key);

  // The outline: items in order, each with its destination resolved.
  std::set<std::string> seen;  // references of items, against loops
  std::function<void(const json&, std::vector<size_t>&, int)> siblings =
      [&](const json& first, std::vector<size_t>& into, int depth) {
        const json* link = &first;
        while (depth < 64 && link && json_is_reference(*link) &&
               seen.insert(link->get<std::string>()).second) {
          const json* item = objects.resolve(*link);
          if (!item || !item->is_object()) break;
          NavigationItem out;
          if (const json* title = objects.member(*item, "/Title"))
            out.title = pdf_text_of_json(*title);
          if (const json* count = objects.member(*item, "/Count"); count && count->is_number())
            out.open = count->get<double>() > 0;
          const json* target = objects.member(*item, "/Dest");
          if (!target)
            if (const json* action = objects.member(*item, "/A"))
              if (const json* s = objects.member(*action, "/S"); s && *s == "/GoTo")
                target = objects.member(*action, "/D");
          if (target && target->is_string() && !target->get<std::string>().empty() &&
              target->get<std::string>()[0] != '/') {
            auto named = by_key.find(target->get<std::string>());
            if (named != by_key.end()) {
              out.page = nav.destinations[named->second].page;
              out.view = nav.destinations[named->second].view;
            }
          } else if (target) {
            if (auto dest = explicit_destination(objects, *target, page_of)) {
              out.page = dest->page;
              out.view = dest->view;
            }
          }
          const size_t index = nav.items.size();
          nav.items.push_back(std::move(out));
          into.push_back(index);
          if (auto first_kid = item->find("/First"); first_kid != item->end()) {
            std::vector<size_t> kids;
            siblings(*first_kid, kids, depth + 1);
            nav.items[index].kids = std::move(kids);
          }
          auto next = item->find("/Next");
          link = next == item->end() ? nullptr : &*next;
        }
      };
  if (const json* outlines = objects.member(*catalog, "/Outlines"))
    if (auto first = outlines->find("/First"); outlines->is_object() && first != outlines->end())
      siblings(*first, nav.top, 0);
  return nav;
}

namespace {

// Objects of the file as qpdf prints them, one cheap run each
// (--show-object reads only what the object needs, where a structure JSON
// run reads every object of the file), and values with the references in
// them replaced by the objects.
class ShownObjects {
 public:
  explicit ShownObjects(std::string arg) : arg_(std::move(arg)) {}

  std::optional<std::string> object(const std::string& reference) {
    auto r = parse_pdf_reference(reference);
    if (!r || runs_ >= kMaxRuns) return std::nullopt;
    ++runs_;
    auto text = run_qpdf_capture(
        {arg_, "--show-object=" + std::to_string(r->first) + "," + std::to_string(r->second)});
    if (!text) return std::nullopt;
    std::string out = std::move(text->out);
    while (!out.empty() && pdf_is_white(out.back())) out.pop_back();
    // A stream is shown as its dictionary after this line.
    constexpr std::string_view kStream = "Object is stream.  Dictionary:";
    if (out.rfind(kStream, 0) == 0) {
      streams_.insert(reference);
      out.erase(0, out.find("<<"));
    }
    return out;
  }

  bool is_stream(const std::string& reference) const { return streams_.count(reference) > 0; }

  // nullopt when an object cannot be read or they nest too deep.
  std::optional<std::string> direct(std::string value, int depth = 0) {
    auto spans = pdf_reference_spans(value);
    if (!spans || (depth > 8 && !spans->empty())) return std::nullopt;
    for (auto span = spans->rbegin(); span != spans->rend(); ++span) {
      const std::string reference = value.substr(span->first, span->second);
      auto target = object(reference);
      // A stream cannot stand inside another object.
      auto text = target && !is_stream(reference) ? direct(*target, depth + 1) : std::nullopt;
      if (!text) return std::nullopt;
      value.replace(span->first, span->second, *text);
    }
    return value;
  }

  // The stream's data, decoded.
  std::optional<std::string> stream_data(const std::string& reference) {
    auto r = parse_pdf_reference(reference);
    if (!r) return std::nullopt;
    auto text = run_qpdf_capture(
        {arg_, "--show-object=" + std::to_string(r->first) + "," + std::to_string(r->second),
         "--filtered-stream-data"});
    if (!text) return std::nullopt;
    return std::move(text->out);
  }

 private:
  static constexpr int kMaxRuns = 64;
  std::string arg_;
  int runs_ = 0;
  std::set<std::string> streams_;
};

// The metadata stream as an entry: its dictionary without the filters (the
// data is kept decoded) and its bytes.
std::optional<CatalogEntry> metadata_entry(ShownObjects& shown, const std::string& reference) {
  if (!parse_pdf_reference(reference)) return std::nullopt;
  auto dict_text = shown.object(reference);
  auto dict =
      dict_text && shown.is_stream(reference) ? split_pdf_dictionary(*dict_text) : std::nullopt;
  auto data = dict ? shown.stream_data(reference) : std::nullopt;
  // XMP is Unicode text; qpdf's output comes back with bytes that are not
  // UTF-8 replaced, which would leave a damaged packet.
  if (!data || data->find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  std::string kept = "<<";
  for (const auto& [k, v] : *dict) {
    if (k == "Length" || k == "Filter" || k == "DecodeParms" || k == "DL") continue;
    auto text = shown.direct(v);
    if (!text) return std::nullopt;
    kept += " /" + k + " " + *text;
  }
  return CatalogEntry{"Metadata", kept + " >>", std::move(*data)};
}

// The open action's page and view: a destination, or a go-to action with
// one, given directly or by name. `page_of` is filled from the file when
// the navigation did not need it.
void read_open_action(ShownObjects& shown, const std::string& arg, const std::string& value,
                      std::unordered_map<std::string, uint64_t>& page_of, DocumentNavigation& nav) {
  auto resolved = [&](const std::string& v) -> std::optional<std::string> {
    return parse_pdf_reference(v) ? shown.object(v) : std::optional(v);
  };
  auto target = resolved(value);
  if (target && target->rfind("<<", 0) == 0) {
    auto action = split_pdf_dictionary(*target);
    auto d = action ? pdf_dictionary_entry(*action, "D") : std::nullopt;
    if (!d || pdf_dictionary_entry(*action, "S") != "/GoTo") return;
    target = resolved(*d);
  }
  if (!target) return;
  if (auto dest = split_pdf_array(*target); dest && !dest->empty()) {
    if (page_of.empty())
      if (auto pages = run_qpdf_capture({arg, "--json=2", "--json-key=pages"}))
        page_of = pages_by_reference(json::parse(pages->out, nullptr, false));
    auto page = page_of.find((*dest)[0]);
    if (page == page_of.end()) return;
    std::string view;
    for (size_t i = 1; i < dest->size(); ++i) {
      auto text = shown.direct((*dest)[i]);
      if (!text) return;
      view += (i > 1 ? " " : "") + *text;
    }
    nav.open_page = page->second;
    nav.open_view = view;
    return;
  }
  // A name in hex is the same whatever the case of its digits.
  auto same_name = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           (a[0] == '<' ? std::equal(a.begin(), a.end(), b.begin(),
                                     [](unsigned char x, unsigned char y) {
                                       return std::tolower(x) == std::tolower(y);
                                     })
                        : a == b);
  };
  for (const auto& d : nav.destinations)
    if (!target->empty() && same_name(*target, d.name)) {
      nav.open_page = d.page;
      nav.open_view = d.view;
      return;
    }
}

}  // namespace

DocumentNavigation read_document_navigation(const std::filesystem::path& pdf) {
  util::UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto tail = read_pdf_file_tail(fd.get());
  if (!tail || pdf_dictionary_entry(tail->trailer, "Encrypt")) return {};
  auto root = pdf_dictionary_entry(tail->trailer, "Root");
  if (!root || !parse_pdf_reference(*root)) return {};
  const std::string arg = path_to_qpdf_arg(pdf);
  ShownObjects shown(arg);
  DocumentNavigation nav;
  if (auto info_ref = pdf_dictionary_entry(tail->trailer, "Info"))
    if (auto text = shown.object(*info_ref); text && split_pdf_dictionary(*text))
      nav.info = shown.direct(*text).value_or("");
  // A cheap look at the catalog first: most files have no outline or name
  // tree, whose reading takes every object of the file.
  auto catalog_text = shown.object(*root);
  auto catalog = catalog_text ? split_pdf_dictionary(*catalog_text) : std::nullopt;
  if (!catalog) return nav;
  std::unordered_map<std::string, uint64_t> page_of;
  if (pdf_dictionary_entry(*catalog, "Outlines") || pdf_dictionary_entry(*catalog, "Names"))
    if (auto whole = run_qpdf_capture({arg, "--json=2", "--json-key=pages", "--json-key=qpdf"})) {
      const json doc = json::parse(whole->out, nullptr, false);
      DocumentNavigation read = navigation_from_json(doc, *root);
      nav.destinations = std::move(read.destinations);
      nav.items = std::move(read.items);
      nav.top = std::move(read.top);
      page_of = pages_by_reference(doc);
    }
  for (const char* key : kKeptCatalogKeys) {
    auto value = pdf_dictionary_entry(*catalog, key);
    if (!value) continue;
    if (std::string_view(key) == "Metadata") {
      if (auto entry = metadata_entry(shown, *value)) nav.catalog.push_back(std::move(*entry));
    } else if (auto text = shown.direct(*value)) {
      nav.catalog.push_back({key, std::move(*text), std::nullopt});
    }
  }
  if (auto open = pdf_dictionary_entry(*catalog, "OpenAction"))
    read_open_action(shown, arg, *open, page_of, nav);
  return nav;
}

namespace {

// The kept items below `kids` written from object number `next` on; the
// numbers of the written items in order.
struct OutlineWriter {
  const DocumentNavigation& nav;
  const std::unordered_map<uint64_t, std::string>& part_page;  // whole page -> part page ref
  std::vector<bool> keep;
  uint64_t next;
  std::vector<PdfUpdateObject> objects;

  bool mark(size_t i) {
    bool any = nav.items[i].page && part_page.count(*nav.items[i].page);
    for (size_t k : nav.items[i].kids) any |= mark(k);
    return keep[i] = any;
  }

  // Writes the kept ones of `list` under `parent`; answers their count
  // shown when the parent is open, and the first and last numbers.
  struct Written {
    uint64_t first = 0, last = 0, count = 0, visible = 0;
  };
  Written write(const std::vector<size_t>& list, uint64_t parent) {
    std::vector<size_t> kept;
    for (size_t i : list)
      if (keep[i]) kept.push_back(i);
    Written w;
    if (kept.empty()) return w;
    std::vector<uint64_t> numbers;
    for (size_t k = 0; k < kept.size(); ++k) numbers.push_back(next++);
    w.first = numbers.front(), w.last = numbers.back(), w.count = kept.size();
    for (size_t k = 0; k < kept.size(); ++k) {
      const NavigationItem& item = nav.items[kept[k]];
      std::string body =
          "<< /Title " + (item.title.empty() ? "()" : item.title) + " /Parent " + ref(parent);
      if (item.page)
        if (auto p = part_page.find(*item.page); p != part_page.end())
          body += " /Dest [" + p->second + (item.view.empty() ? " /Fit" : " " + item.view) + "]";
      if (k > 0) body += " /Prev " + ref(numbers[k - 1]);
      if (k + 1 < kept.size()) body += " /Next " + ref(numbers[k + 1]);
      Written kids = write(item.kids, numbers[k]);
      if (kids.count > 0) {
        body += " /First " + ref(kids.first) + " /Last " + ref(kids.last) + " /Count " +
                std::to_string(item.open ? static_cast<int64_t>(kids.visible)
                                         : -static_cast<int64_t>(kids.count));
      }
      objects.push_back({numbers[k], 0, body + " >>"});
      w.visible += 1 + (item.open ? kids.visible : 0);
    }
    return w;
  }
};

}  // namespace

namespace {

// The part's catalog and page references, read from the file as qpdf's cut
// wrote it, else through qpdf.
util::Result<std::optional<PlainPageTree>> part_page_tree(const std::filesystem::path& part, int fd,
                                                          const PdfFileTail& tail,
                                                          const std::string& root) {
  if (auto plain = read_plain_page_tree(fd, tail)) return plain;
  auto text = run_qpdf_capture({path_to_qpdf_arg(part), "--json=2", "--json-key=pages",
                                "--json-key=qpdf", "--json-object=" + root});
  if (!text) return text.error();
  json doc = json::parse(text->out, nullptr, false);
  PlainPageTree tree;
  if (auto pages = doc.find("pages"); doc.is_object() && pages != doc.end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          tree.page_refs.push_back(o->get<std::string>());
  const Objects objects(doc);
  const json* catalog = objects.resolve(json(root));
  if (!catalog || !catalog->is_object()) return std::optional<PlainPageTree>();
  for (const auto& [k, v] : catalog->items()) {
    const json* names = k == "/Names" ? objects.resolve(v) : nullptr;
    tree.catalog.emplace_back(k.substr(1), pdf_text_of_json(names ? *names : v));
  }
  return std::optional<PlainPageTree>(std::move(tree));
}

bool is_kept_catalog_key(const std::string& key) {
  for (const char* k : kKeptCatalogKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

util::Status add_part_navigation(const std::filesystem::path& part, const DocumentNavigation& nav,
                                 const std::vector<uint64_t>& whole_pages) {
  if (nav.empty()) return util::Ok{};
  std::unordered_map<uint64_t, size_t> position;
  for (size_t i = 0; i < whole_pages.size(); ++i) position.emplace(whole_pages[i], i);
  bool any = false;
  for (const auto& d : nav.destinations) any |= position.count(d.page) > 0;
  for (const auto& item : nav.items) any |= item.page && position.count(*item.page);
  const bool opens_here = nav.open_page && position.count(*nav.open_page);
  const bool rewrites_catalog = any || opens_here || !nav.catalog.empty();
  if (!rewrites_catalog && nav.info.empty()) return util::Ok{};

  util::UniqueFd fd(::open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return util::Ok{};
  auto tail = read_pdf_file_tail(fd.get());
  if (!tail || pdf_dictionary_entry(tail->trailer, "Encrypt")) return util::Ok{};
  auto root_text = pdf_dictionary_entry(tail->trailer, "Root");
  auto size_text = pdf_dictionary_entry(tail->trailer, "Size");
  if (!root_text || !size_text) return util::Ok{};
  auto root = parse_pdf_reference(*root_text);
  const uint64_t first_new = std::strtoull(size_text->c_str(), nullptr, 10);
  if (!root || first_new == 0) return util::Ok{};
  uint64_t next = first_new;
  std::vector<PdfUpdateObject> objects;
  std::optional<std::string> info;
  if (!nav.info.empty()) {
    info = ref(next);
    objects.push_back({next++, 0, nav.info});
  }
  if (!rewrites_catalog) return append_pdf_update(fd.get(), *tail, objects, next, info);
  auto read = part_page_tree(part, fd.get(), *tail, *root_text);
  if (!read) return read.error();
  if (!*read || (*read)->page_refs.size() != whole_pages.size()) return util::Ok{};
  const PlainPageTree& tree = **read;
  std::unordered_map<uint64_t, std::string> part_page;
  for (size_t i = 0; i < whole_pages.size(); ++i)
    part_page.emplace(whole_pages[i], tree.page_refs[i]);

  std::string catalog_text = "<<";
  for (const auto& [k, v] : tree.catalog)
    if (k != "Outlines" && k != "Names" && k != "PageMode" && k != "OpenAction" &&
        !is_kept_catalog_key(k))
      catalog_text += " /" + k + " " + v;
  std::optional<std::string> page_mode = pdf_dictionary_entry(tree.catalog, "PageMode");
  bool whole_mode = false;
  for (const CatalogEntry& e : nav.catalog) {
    std::string value = e.value;
    if (e.stream) {
      value = ref(next);
      std::string dict = e.value.substr(0, e.value.rfind(">>"));
      objects.push_back({next++, 0,
                         dict + " /Length " + std::to_string(e.stream->size()) + " >>\nstream\n" +
                             *e.stream + "\nendstream"});
    }
    if (e.key == "PageMode") {
      page_mode = value;
      whole_mode = true;
    } else {
      catalog_text += " /" + e.key + " " + value;
    }
  }
  if (opens_here)
    catalog_text += " /OpenAction [" + part_page.at(*nav.open_page) +
                    (nav.open_view.empty() ? " /Fit" : " " + nav.open_view) + "]";

  std::string leaf;
  for (const auto& d : nav.destinations)
    if (auto p = part_page.find(d.page); p != part_page.end())
      leaf += " " + d.name + " [" + p->second + (d.view.empty() ? " /Fit" : " " + d.view) + "]";
  const auto old_names = pdf_dictionary_entry(tree.catalog, "Names");
  if (!leaf.empty()) {
    const uint64_t tree_object = next++;
    objects.push_back({tree_object, 0, "<< /Names [" + leaf + " ] >>"});
    std::string names = "<< /Dests " + ref(tree_object);
    if (old_names)
      if (auto entries = split_pdf_dictionary(*old_names))
        for (const auto& [k, v] : *entries)
          if (k != "Dests") names += " /" + k + " " + v;
    catalog_text += " /Names " + names + " >>";
  } else if (old_names) {
    catalog_text += " /Names " + *old_names;
  }

  OutlineWriter writer{nav, part_page, std::vector<bool>(nav.items.size(), false), 0, {}};
  bool any_item = false;
  for (size_t i : nav.top) any_item |= writer.mark(i);
  if (any_item) {
    const uint64_t outline = next++;
    writer.next = next;
    auto top = writer.write(nav.top, outline);
    next = writer.next;
    objects.push_back({outline, 0,
                       "<< /Type /Outlines /First " + ref(top.first) + " /Last " + ref(top.last) +
                           " /Count " + std::to_string(top.visible) + " >>"});
    for (auto& o : writer.objects) objects.push_back(std::move(o));
    catalog_text += " /Outlines " + ref(outline);
    // The document's own page mode stands; without one, the part opens
    // with its bookmarks shown.
    if (!whole_mode) page_mode = "/UseOutlines";
  }
  if (page_mode) catalog_text += " /PageMode " + *page_mode;
  objects.push_back({root->first, root->second, catalog_text + " >>"});
  return append_pdf_update(fd.get(), *tail, objects, next, info);
}

}  // namespace engine
