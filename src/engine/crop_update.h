// A crop written as an update appended to the file (engine/pdf_update.h):
// each cropped page's dictionary again, with its new media and crop boxes.
// Everything else, object streams included, stays as it is: nothing is
// rewritten, and the file grows by the page dictionaries alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/pipeline_plan.h"
#include "util/result.h"

namespace engine {

// Every page's dictionary as qpdf shows it, with its reference, in page
// order.
struct PageDictionaries {
  std::vector<std::string> refs;
  nlohmann::json objects;  // "obj:<ref>" -> {"value": the dictionary}
};

// nullopt where an update does not fit: an encrypted file, or one that
// qpdf reads only with a repair (the update would extend a part that
// readers find only by a repair of their own) or not at all.
std::optional<PageDictionaries> read_page_dictionaries(const std::filesystem::path& pdf);

// `boxes` holds each page's new box, in page order (nullopt: the page stays
// as it is). The answer is false, the file left as it was, where the pages
// are not those of `pages` (another count, a dictionary qpdf did not
// show). A failed write is an error (the file is cut back).
util::Result<bool> crop_by_update(const std::filesystem::path& pdf, const PageDictionaries& pages,
                                  const std::vector<std::optional<PageBox>>& boxes);

}  // namespace engine
