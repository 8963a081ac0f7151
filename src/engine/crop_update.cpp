#include "engine/crop_update.h"

#include <fcntl.h>

#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/pdf_update.h"
#include "engine/qpdf_json_values.h"
#include "engine/qpdf_runner.h"
#include "util/unique_fd.h"

namespace engine {

using json = nlohmann::json;

util::Result<bool> crop_by_update(const std::filesystem::path& pdf,
                                  const std::vector<std::optional<PageBox>>& boxes) {
  util::UniqueFd fd(::open(pdf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  auto tail = read_pdf_file_tail(fd.get());
  if (!tail || pdf_dictionary_entry(tail->trailer, "Encrypt")) return false;
  auto size_text = pdf_dictionary_entry(tail->trailer, "Size");
  if (!size_text) return false;
  const std::string arg = path_to_qpdf_arg(pdf);
  // A file qpdf repairs as it reads would get an update on a part that
  // readers find only by a repair of their own.
  auto listed = run_qpdf_capture({arg, "--json=2", "--json-key=pages"});
  if (!listed || listed->warned) return false;
  const json pages = json::parse(listed->out, nullptr, false);
  if (!pages.is_object() || !pages.contains("pages") || !pages["pages"].is_array() ||
      pages["pages"].size() != boxes.size())
    return false;

  std::map<std::string, PageBox> wanted;  // by the page's reference, each page once
  std::vector<std::string> args = {arg, "--json=2", "--json-key=qpdf"};
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i]) continue;
    const json& ref = pages["pages"][i]["object"];
    if (!ref.is_string() || !json_is_reference(ref)) return false;
    if (wanted.emplace(ref.get<std::string>(), *boxes[i]).second)
      args.push_back("--json-object=" + ref.get<std::string>());
  }
  if (wanted.empty()) return true;
  auto shown = run_qpdf_capture(args);
  if (!shown || shown->warned) return false;
  const json doc = json::parse(shown->out, nullptr, false);
  if (!doc.is_object() || !doc.contains("qpdf") || !doc["qpdf"].is_array() ||
      doc["qpdf"].size() != 2 || !doc["qpdf"][1].is_object())
    return false;
  const json& objects = doc["qpdf"][1];

  std::vector<PdfUpdateObject> update;
  for (const auto& [ref, box] : wanted) {
    auto it = objects.find("obj:" + ref);
    if (it == objects.end() || !it->contains("value") || !(*it)["value"].is_object()) return false;
    json dict = (*it)["value"];
    const json corners = json::array({box.l, box.b, box.r, box.t});
    dict["/MediaBox"] = corners;
    dict["/CropBox"] = corners;
    const auto number = parse_pdf_reference(ref);
    update.push_back({number->first, number->second, pdf_text_of_json(dict)});
  }
  auto appended =
      append_pdf_update(fd.get(), *tail, update, std::strtoull(size_text->c_str(), nullptr, 10));
  if (!appended) return appended.error();
  return true;
}

}  // namespace engine
