// The letterhead that the output pipeline lays under every page: the first
// page of a PDF, or a picture stretched over a page of the document's first
// page size. It is made ready, and checked, as qpdf will read it: qpdf takes
// page 1 of the letterhead into a file of its own, or, when it cannot read
// the letterhead as it stands, of the form PDFium writes of it.
//
// Every refusal names the letterhead by its file name, never by its path:
// "信紙底圖「{name}」無法使用：{reason}", or "信紙底圖「{name}」沒有任何頁面".
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// The reason as the user sees it, with the letterhead named.
std::string letterhead_refused_text(const std::filesystem::path& letterhead,
                                    const std::string& reason);

// A one-page PDF in `files` holding the letterhead's first page; `document`
// gives the page size a picture is stretched to.
util::Result<std::filesystem::path> ready_letterhead(util::WorkFiles& files,
                                                     const std::filesystem::path& letterhead,
                                                     const std::filesystem::path& document);

}  // namespace engine
