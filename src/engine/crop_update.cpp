/*
 * Crops pages by appending an incremental update instead of rewriting the file.
 * read_page_dictionaries asks qpdf, in two JSON runs, first for the page references in order and
 * then for those objects; crop_by_update takes that result with one optional box per page, sets
 * both /MediaBox and /CropBox of each boxed page, and appends the changed dictionaries after the
 * file's tail, numbered from the trailer's /Size.
 */
#include "engine/crop_update.h"

#include <fcntl.h>

#include <cstdlib>
#include <set>

#include "engine/pdf_update.h"
#include "engine/qpdf_json_values.h"
#include "engine/qpdf_runner.h"
#include "util/unique_fd.h"

namespace engine {

using json = nlohmann::json;

namespace {

// True when the file does not open, its tail does not parse, or its trailer has an /Encrypt entry;
// each makes read_page_dictionaries return nullopt.
bool encrypted_or_unreadable(const std::filesystem::path& pdf) {
  util::UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return true;
  auto tail = read_pdf_file_tail(fd.get());
  return !tail || pdf_dictionary_entry(tail->trailer, "Encrypt");
}

}  // namespace

std::optional<PageDictionaries> read_page_dictionaries(const std::filesystem::path& pdf) {
  if (encrypted_or_unreadable(pdf)) return std::nullopt;
  const std::string arg = path_to_qpdf_arg(pdf);
  auto listed = run_qpdf_capture({arg, "--json=2", "--json-key=pages"});
  // A run that warned counts as failed, and so does output that is not JSON, since parsing without
  // exceptions yields a value that is no object.
  if (!listed || listed->warned) return std::nullopt;
  const json pages = json::parse(listed->out, nullptr, false);
  if (!pages.is_object() || !pages.contains("pages") || !pages["pages"].is_array())
    return std::nullopt;
  PageDictionaries read;
  std::vector<std::string> args = {arg, "--json=2", "--json-key=qpdf"};
  std::set<std::string> asked;
  for (const json& page : pages["pages"]) {
    if (!page.is_object() || !page.contains("object") || !json_is_reference(page["object"]))
      return std::nullopt;
    read.refs.push_back(page["object"].get<std::string>());
    // Each distinct reference is asked for once, while refs keeps one entry per page, duplicates
    // included, so it lines up index for index with the boxes.
    if (asked.insert(read.refs.back()).second) args.push_back("--json-object=" + read.refs.back());
  }
  auto shown = run_qpdf_capture(args);
  if (!shown || shown->warned) return std::nullopt;
  const json doc = json::parse(shown->out, nullptr, false);
  if (!doc.is_object() || !doc.contains("qpdf") || !doc["qpdf"].is_array() ||
      doc["qpdf"].size() != 2 || !doc["qpdf"][1].is_object())
    return std::nullopt;
  read.objects = doc["qpdf"][1];
  return read;
}

util::Result<bool> crop_by_update(const std::filesystem::path& pdf, const PageDictionaries& pages,
                                  const std::vector<std::optional<PageBox>>& boxes) {
  // False means nothing was written and this route cannot be used; an error comes only from the
  // append itself.
  if (pages.refs.size() != boxes.size()) return false;
  util::UniqueFd fd(::open(pdf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  auto tail = read_pdf_file_tail(fd.get());
  if (!tail) return false;
  auto size_text = pdf_dictionary_entry(tail->trailer, "Size");
  if (!size_text) return false;
  std::vector<PdfUpdateObject> update;
  std::set<std::string> written;  // a page the tree lists twice is written once
  for (size_t i = 0; i < boxes.size(); ++i) {
    const std::string& ref = pages.refs[i];
    if (!boxes[i] || !written.insert(ref).second) continue;
    auto it = pages.objects.find("obj:" + ref);
    if (it == pages.objects.end() || !it->contains("value") || !(*it)["value"].is_object())
      return false;
    json dict = (*it)["value"];
    const PageBox& box = *boxes[i];
    const json corners = json::array({box.l, box.b, box.r, box.t});
    dict["/MediaBox"] = corners;
    dict["/CropBox"] = corners;
    const auto number = parse_pdf_reference(ref);
    update.push_back({number->first, number->second, pdf_text_of_json(dict)});
  }
  if (update.empty()) return true;
  auto appended =
      append_pdf_update(fd.get(), *tail, update, std::strtoull(size_text->c_str(), nullptr, 10));
  if (!appended) return appended.error();
  return true;
}

}  // namespace engine
