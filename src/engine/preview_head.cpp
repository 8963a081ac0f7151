/*
 * Builds a short preview of a long output. preview_head_pages picks the selected pages that fill
 * the first sheets, and run_preview_head copies only those pages with PDFium, carries over the
 * sources' layer settings, then runs the same later stages as the whole output with the whole's
 * page total, so overlays count as they do in the whole. copy_pages imports each source's pages in
 * one call, then reorders and turns them to match the head's order.
 */
#include "engine/preview_head.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/guards/padded_object_streams.h"
#include "engine/navigation/merged_navigation.h"
#include "engine/pipeline_messages.h"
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
// Each source's pages are copied in one go, so what they share (fonts,
// layers) is copied once, and then put in the head's order.
util::Status copy_pages(const std::vector<PageRef>& pages, const fs::path& working) {
  auto made = new_pdf_doc();
  if (!made) return made.error();
  PdfDoc& doc = made.value();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  // Groups head positions by source in first-seen order: sources A, B, A at positions 0, 1, 2 give
  // A {0, 2}, B {1} and order A, B.
  std::map<std::string, std::vector<size_t>> positions_of;  // by source
  std::vector<std::string> order;                           // sources, first seen first
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string key = config::path_key(pages[i].source_path.native());
    auto& positions = positions_of[key];
    if (positions.empty()) order.push_back(key);
    positions.push_back(i);
  }
  // The head's position of each page copied, in copying order.
  std::vector<size_t> copied;
  for (const std::string& key : order) {
    const std::vector<size_t>& positions = positions_of[key];
    auto source = open_pdf_file(pages[positions.front()].source_path);
    if (!source) return source.error();
    std::vector<int> indexes;
    for (size_t i : positions) indexes.push_back(static_cast<int>(pages[i].page_index));
    // The engine lock is held only around each import; the source file is opened before it.
    pdfium::EngineLock lock(**binding);
    // Inserting at copied.size() appends after the pages already imported.
    if (!lock.api().FPDF_ImportPagesByIndex(doc.handle(), source.value().handle(), indexes.data(),
                                            static_cast<unsigned long>(indexes.size()),
                                            static_cast<int>(copied.size())))
      return util::make_error(damaged_page_text(positions.front()));
    // copied lists head positions in import order, {0, 2, 1} in the example above.
    copied.insert(copied.end(), positions.begin(), positions.end());
  }
  std::vector<int> now_at(pages.size());
  // now_at maps each head position to the page's current index, here {0, 2, 1}; moving those
  // indexes to the front in that order puts the pages in head order.
  for (size_t k = 0; k < copied.size(); ++k) now_at[copied[k]] = static_cast<int>(k);
  {
    pdfium::EngineLock lock(**binding);
    const pdfium::PdfiumApi& api = lock.api();
    // With one source the pages were imported in ascending head positions, already in order, so no
    // move is needed.
    if (order.size() > 1 && !api.FPDF_MovePages(doc.handle(), now_at.data(),
                                                static_cast<unsigned long>(now_at.size()), 0))
      return util::make_error(damaged_page_text(0));
    for (size_t i = 0; i < pages.size(); ++i) {
      // PDFium counts rotation in clockwise quarter turns 0 to 3, so the page's turn is added to
      // its existing one modulo 4.
      if (const int turn = normalized_rotation(pages[i].rotation) / 90; turn != 0) {
        pdfium::ScopedPage page = pdfium::load_page(lock, doc, static_cast<int>(i));
        if (!page) return util::make_error(damaged_page_text(i));
        api.FPDFPage_SetRotation(page.get(), (api.FPDFPage_GetRotation(page.get()) + turn) % 4);
      }
    }
  }
  return save_pdf_file(doc, working);
}

// PDFium's copy leaves the sources' catalogs behind, and with them which
// of their layers are hidden: the head gets them as a merge does.
util::Status add_sources_layers(const std::vector<PageRef>& pages, const fs::path& working) {
  std::vector<MergedSource> sources;
  std::map<std::string, size_t> index_of;
  // Keyed like copy_pages, each source appears once with its source page indexes and their head
  // positions kept in step.
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string key = config::path_key(pages[i].source_path.native());
    auto [at, added] = index_of.emplace(key, sources.size());
    if (added) sources.push_back(MergedSource{pages[i].source_path, {}, {}, {}});
    sources[at->second].pages.push_back(pages[i].page_index);
    sources[at->second].positions.push_back(i);
  }
  return carry_source_layers(working, sources);
}

}  // namespace

std::optional<PreviewHead> preview_head_pages(const std::vector<PageRef>& pages,
                                              const config::OutputOptions& o, uint32_t sheets) {
  // Positions are indexes into pages; an invalid range gives nullopt here.
  auto positions = util::parse_page_ranges(o.page_range, pages.size());
  if (!positions || sheets == 0) return std::nullopt;
  uint64_t per_sheet = 1;
  if (o.nup >= 2) {
    // A 1 x 1 page is only used to count cells, since across times down does not depend on
    // orientation.
    const NupLayout layout = nup_layout(o.nup, 1, 1);
    per_sheet = layout.across * layout.down;
  }
  const uint64_t selected = positions->size();
  // Rounds up: 10 selected pages at 4 per sheet make 3 output pages.
  const uint64_t total = (selected + per_sheet - 1) / per_sheet;
  // A head is made only when the whole has more than twice as many output pages; with 2 sheets the
  // whole needs at least 5.
  if (total <= 2ull * sheets || total > UINT32_MAX) return std::nullopt;
  PreviewHead head;
  head.whole_total = static_cast<uint32_t>(total);
  // total above 2 x sheets means more than 2 x sheets x per_sheet pages are selected, so the
  // sheets x per_sheet taken all exist.
  for (uint64_t i = 0; i < sheets * per_sheet; ++i) head.pages.push_back(pages[(*positions)[i]]);
  return head;
}

util::Result<fs::path> run_preview_head(const PreviewHead& head,
                                        const config::OutputOptions& options,
                                        const fs::path& target) {
  config::OutputOptions o = options;
  // head.pages already holds the selection, so the range must not be applied a second time.
  o.page_range.clear();  // applied already
  o.page_total = head.whole_total;
  if (auto ok = check_output_request(head.pages, o); !ok) return ok.error();
  util::WorkFiles files;
  const fs::path working = files.make("pdf");
  // PDFium reads each source's pages from a copy without padded object
  // streams where one has them.
  auto unpadded = pages_without_padding(files, head.pages);
  if (!unpadded) return unpadded.error();
  // Pages are copied from the unpadded copies, while the layers come from the original sources in
  // head.pages.
  if (auto copied = copy_pages(unpadded.value(), working); !copied) return copied.error();
  if (auto layered = add_sources_layers(head.pages, working); !layered) return layered.error();
  // No titles are given, so the later stages get an empty title map.
  return run_stages_after_assembly(files, working, head.pages, o, target, {});
}

}  // namespace engine
