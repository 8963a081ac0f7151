// Printing a finished PDF to paper through CUPS, or into a PDF file.
//
// Each page is drawn by PDFium as a bitmap of at most 300 dots per inch of
// the device, shrunk to the printer's printable area when it is larger (never
// enlarged), centred, and placed on a page of the printer's media in the
// page's own orientation, in gray when monochrome is asked for (also where
// the queue lists no monochrome mode to ask). The pages form one job PDF, which goes to CUPS as
// one job, or, with an output file, into that file.
//
// Runs on the print job's worker thread; PDFium calls take the engine lock
// one operation at a time, CUPS calls run outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "platform/cups.h"
#include "platform/cups_capabilities.h"
#include "util/result.h"

namespace print {

// The device as the layout sees it: printable area in device pixels and the
// device's dots per inch.
struct DeviceArea {
  int width_px = 0;  // printable area
  int height_px = 0;
  int dpi_x = 300;
  int dpi_y = 300;
};

// Where one page goes on the device, in device pixels, and the bitmap size
// it is drawn at.
struct PagePlacement {
  int x = 0, y = 0;                         // from the printable area's top-left corner
  int width = 0, height = 0;                // destination size
  int bitmap_width = 1, bitmap_height = 1;  // the size it is rendered at
};

PagePlacement fit_page_on_device(engine::PageSize page, const DeviceArea& area);

// How a job goes to a queue without a PPD, decided from what CUPS reports
// for it: the sheet (none named: each page on a sheet of its own size), the
// job options it takes, or why it cannot be printed.
struct IppOnlyPlan {
  std::optional<platform::PrinterGeometry> sheet;
  int dpi_x = 300, dpi_y = 300;
  bool duplex = false;      // sides two-sided-long-edge: asked for and listed
  bool monochrome = false;  // print-color-mode monochrome: asked for and listed
  std::string refusal;      // not empty: the job is not sent
};
IppOnlyPlan plan_ipp_only_job(const platform::PrinterCapabilities& caps,
                              const config::PrintSettings& settings);

// The number of pages sent, or a message. printer_name is the name as the
// printer list shows it; with output_file the job goes into that file
// (platform::kPrintToFilePrinter lays each page out at its own size).
util::Result<uint32_t> print_pdf_to_printer(
    const std::filesystem::path& pdf, const std::string& doc_name,
    const config::PrintSettings& settings, const std::optional<std::filesystem::path>& output_file);

}  // namespace print
