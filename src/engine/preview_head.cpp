#include "engine/preview_head.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/pipeline_plan.h"
#include "engine/pipeline_stages.h"
#include "pdfium/pdfium_api.h"
#include "util/page_ranges.h"
#include "util/work_files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using config::PageRef;

// The head's pages in a new document, each turned as its reference says.
util::Status copy_pages(const std::vector<PageRef>& pages, const fs::path& working) {
  auto made = new_pdf_doc();
  if (!made) return made.error();
  PdfDoc& doc = made.value();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  std::map<std::string, PdfDoc> sources;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string key = config::path_key(pages[i].source_path.native());
    auto source = sources.find(key);
    if (source == sources.end()) {
      auto opened = open_pdf_file(pages[i].source_path);
      if (!opened) return opened.error();
      source = sources.emplace(key, std::move(opened.value())).first;
    }
    pdfium::EngineLock lock(**binding);
    const pdfium::PdfiumApi& api = lock.api();
    const int index = static_cast<int>(pages[i].page_index);
    if (!api.FPDF_ImportPagesByIndex(doc.handle(), source->second.handle(), &index, 1,
                                     static_cast<int>(i)))
      return util::make_error("第 " + std::to_string(i + 1) + " 頁損壞");
    if (const int turn = normalized_rotation(pages[i].rotation) / 90; turn != 0) {
      pdfium::ScopedPage page = pdfium::load_page(lock, doc, static_cast<int>(i));
      if (!page) return util::make_error("第 " + std::to_string(i + 1) + " 頁損壞");
      api.FPDFPage_SetRotation(page.get(), (api.FPDFPage_GetRotation(page.get()) + turn) % 4);
    }
  }
  return save_pdf_file(doc, working);
}

}  // namespace

std::optional<PreviewHead> preview_head_pages(const std::vector<PageRef>& pages,
                                              const config::OutputOptions& o, uint32_t sheets) {
  auto positions = util::parse_page_ranges(o.page_range, pages.size());
  if (!positions || sheets == 0) return std::nullopt;
  uint64_t per_sheet = 1;
  if (o.nup >= 2) {
    const NupLayout layout = nup_layout(o.nup, 1, 1);
    per_sheet = layout.across * layout.down;
  }
  const uint64_t selected = positions->size();
  const uint64_t total = (selected + per_sheet - 1) / per_sheet;
  if (total <= 2ull * sheets || total > UINT32_MAX) return std::nullopt;
  PreviewHead head;
  head.whole_total = static_cast<uint32_t>(total);
  for (uint64_t i = 0; i < sheets * per_sheet; ++i) head.pages.push_back(pages[(*positions)[i]]);
  return head;
}

util::Result<fs::path> run_preview_head(const PreviewHead& head,
                                        const config::OutputOptions& options,
                                        const fs::path& target) {
  config::OutputOptions o = options;
  o.page_range.clear();  // applied already
  o.page_total = head.whole_total;
  if (auto ok = check_output_request(head.pages, o); !ok) return ok.error();
  util::WorkFiles files;
  const fs::path working = files.make("pdf");
  if (auto copied = copy_pages(head.pages, working); !copied) return copied.error();
  return run_stages_after_assembly(files, working, head.pages, o, target, {});
}

}  // namespace engine
