#include "engine/split_navigation.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <unordered_map>

#include "engine/pdf_syntax.h"
#include "engine/pdf_update.h"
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
  std::unordered_map<std::string, uint64_t> page_of;
  if (auto pages = doc.find("pages"); pages != doc.end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          page_of.emplace(o->get<std::string>(), page_of.size());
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

DocumentNavigation read_document_navigation(const std::filesystem::path& pdf) {
  util::UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto tail = read_pdf_file_tail(fd.get());
  if (!tail || pdf_dictionary_entry(tail->trailer, "Encrypt")) return {};
  auto root = pdf_dictionary_entry(tail->trailer, "Root");
  if (!root || !parse_pdf_reference(*root)) return {};
  const std::string arg = path_to_qpdf_arg(pdf);
  std::string info;
  if (auto info_ref = pdf_dictionary_entry(tail->trailer, "Info"))
    if (auto r = parse_pdf_reference(*info_ref))
      if (auto text = run_qpdf_capture(
              {arg, "--show-object=" + std::to_string(r->first) + "," + std::to_string(r->second)}))
        if (split_pdf_dictionary(text->out)) info = text->out;
  auto with_info = [&info](DocumentNavigation nav) {
    nav.info = std::move(info);
    return nav;
  };
  // A cheap look at the catalog first: most files have nothing to keep.
  auto catalog = run_qpdf_capture({arg, "--json=2", "--json-key=qpdf", "--json-object=" + *root});
  if (!catalog) return with_info({});
  json head = json::parse(catalog->out, nullptr, false);
  const json* c = Objects(head).resolve(json(*root));
  if (!c || !c->is_object() || (!c->contains("/Outlines") && !c->contains("/Names")))
    return with_info({});
  auto whole = run_qpdf_capture({arg, "--json=2", "--json-key=pages", "--json-key=qpdf"});
  if (!whole) return with_info({});
  json doc = json::parse(whole->out, nullptr, false);
  return with_info(navigation_from_json(doc, *root));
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

util::Status add_part_navigation(const std::filesystem::path& part, const DocumentNavigation& nav,
                                 const std::vector<uint64_t>& whole_pages) {
  if (nav.empty()) return util::Ok{};
  std::unordered_map<uint64_t, size_t> position;
  for (size_t i = 0; i < whole_pages.size(); ++i) position.emplace(whole_pages[i], i);
  bool any = false;
  for (const auto& d : nav.destinations) any |= position.count(d.page) > 0;
  for (const auto& item : nav.items) any |= item.page && position.count(*item.page);
  if (!any && nav.info.empty()) return util::Ok{};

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
  if (!any) return append_pdf_update(fd.get(), *tail, objects, next, info);
  auto text = run_qpdf_capture({path_to_qpdf_arg(part), "--json=2", "--json-key=pages",
                                "--json-key=qpdf", "--json-object=" + *root_text});
  if (!text) return text.error();
  json doc = json::parse(text->out, nullptr, false);
  std::vector<std::string> page_refs;
  if (auto pages = doc.find("pages"); doc.is_object() && pages != doc.end() && pages->is_array())
    for (const auto& page : *pages)
      if (page.is_object())
        if (auto o = page.find("object"); o != page.end() && o->is_string())
          page_refs.push_back(o->get<std::string>());
  const json* catalog = Objects(doc).resolve(json(*root_text));
  if (page_refs.size() != whole_pages.size() || !catalog || !catalog->is_object())
    return util::Ok{};
  std::unordered_map<uint64_t, std::string> part_page;
  for (size_t i = 0; i < whole_pages.size(); ++i) part_page.emplace(whole_pages[i], page_refs[i]);

  std::string catalog_text = "<<";
  for (const auto& [k, v] : catalog->items())
    if (k != "/Outlines" && k != "/Names" && k != "/PageMode")
      catalog_text += " " + k + " " + pdf_text_of_json(v);

  std::string leaf;
  for (const auto& d : nav.destinations)
    if (auto p = part_page.find(d.page); p != part_page.end())
      leaf += " " + d.name + " [" + p->second + (d.view.empty() ? " /Fit" : " " + d.view) + "]";
  if (!leaf.empty()) {
    const uint64_t tree = next++;
    objects.push_back({tree, 0, "<< /Names [" + leaf + " ] >>"});
    std::string names = "<< /Dests " + ref(tree);
    if (const json* old = Objects(doc).member(*catalog, "/Names"); old && old->is_object())
      for (const auto& [k, v] : old->items())
        if (k != "/Dests") names += " " + k + " " + pdf_text_of_json(v);
    catalog_text += " /Names " + names + " >>";
  } else if (auto old = catalog->find("/Names"); old != catalog->end()) {
    catalog_text += " /Names " + pdf_text_of_json(*old);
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
    catalog_text += " /Outlines " + ref(outline) + " /PageMode /UseOutlines";
  } else if (auto mode = catalog->find("/PageMode"); mode != catalog->end()) {
    catalog_text += " /PageMode " + pdf_text_of_json(*mode);
  }
  objects.push_back({root->first, root->second, catalog_text + " >>"});
  return append_pdf_update(fd.get(), *tail, objects, next, info);
}

}  // namespace engine
