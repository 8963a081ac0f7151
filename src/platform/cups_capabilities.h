// What a CUPS queue reports it can do, read from its IPP attributes.
//
// A queue with a PPD answers through cupsCopyDestInfo (cups.h); a queue
// without one (a raw queue, some driverless queues) has no PPD to read, so
// printing asks the scheduler directly: the default media and its margins,
// the resolution, the sides and colour modes it takes and the document
// formats it accepts. One blocking IPP request on libcups' per-thread
// connection; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cups.h"
#include "util/result.h"

namespace platform {

struct PrinterCapabilities {
  // The default media (media-col-default, else media-default); none when
  // the queue names no media.
  std::optional<PrinterGeometry> media;
  // printer-resolution-default; 0 when not reported.
  int dpi_x = 0, dpi_y = 0;
  std::vector<std::string> sides;         // sides-supported; empty: not reported
  std::vector<std::string> colour_modes;  // print-color-mode-supported
  std::vector<std::string> formats;       // document-format-supported
  std::string make_and_model;             // "Local Raw Printer" for a raw queue

  // Whether a value is among the listed ones.
  static bool lists(const std::vector<std::string>& values, std::string_view value);
  // Whether a PDF document can be sent as it is: the queue lists PDF, or
  // takes any bytes (application/octet-stream, a raw queue).
  bool takes_pdf() const;
};

util::Result<PrinterCapabilities> cups_printer_capabilities(const std::string& queue);

}  // namespace platform
