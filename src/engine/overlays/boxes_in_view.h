// Pages that keep where they are seen while qpdf lays a sheet over or under
// them (--overlay, --underlay).
//
// qpdf makes the page's own content a form clipped to the page's trim box
// (else its crop box, else its media box) and centres that form in the
// media box. A page whose visible box lies off the middle of its media box
// would move, one whose crop box is larger than its media box would shrink,
// one whose trim box lies inside its visible box would lose its edges. Such
// pages are given their visible box (the crop box cut to the media box, as
// every reader shows it) as media, crop and trim box before qpdf's run,
// written as an update of the file; the sheet then lies in the visible box
// too. Their own trim boxes are given back after the run.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/pipeline_plan.h"
#include "engine/updates/crop_update.h"
#include "pdfium/pdfium_api.h"
#include "util/result.h"

namespace engine {

// What qpdf does to a page of these boxes: nullopt when it leaves the page
// where it is; else the visible box that the page's boxes become.
std::optional<PageBox> box_to_keep_in_view(const WrittenBoxes& written);

// The page's media, crop and trim box as PDFium reads them (the caller
// holds the engine lock), put in order.
WrittenBoxes boxes_pdfium_reads(const pdfium::PdfiumApi& api, pdfium::FPDF_PAGE page);

// The trim boxes to give back, page by page (empty: none).
struct HeldBoxes {
  std::vector<BoxEntries> give_back;
};

// Gives the pages of the file that qpdf would move their visible box. A file
// that cannot take an update (engine/updates/crop_update.h) is saved by PDFium with
// the new boxes instead. PDFium's open and save messages, the system's for
// the file.
util::Result<HeldBoxes> hold_pages_in_view(const std::filesystem::path& pdf);

// Writes the held trim boxes back into the file qpdf wrote; a file that
// cannot take the update keeps the visible box as its trim box.
util::Status give_back_trim_boxes(const std::filesystem::path& pdf, const HeldBoxes& held);

}  // namespace engine
