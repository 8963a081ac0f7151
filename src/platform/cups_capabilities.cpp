/*
 * Asks the CUPS scheduler on localhost for one queue's printer attributes with a single
 * Get-Printer-Attributes request, and builds a PrinterCapabilities from the reply. The media comes
 * from the media-col-default collection when that collection has a usable size. Otherwise it comes
 * from the media-default name, looked up in libcups' PWG tables. The resolution is converted to
 * dots per inch, and the keyword and MIME lists are copied as strings. The request and the reply
 * are both held in IppPtr, so every return path frees them.
 */
#include "platform/cups_capabilities.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <cups/pwg.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace platform {

namespace {

// Lets std::unique_ptr free IPP messages with ippDelete, so an early return cannot leak a request
// or a reply.
struct IppDeleter {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Gives every value of a multi-valued attribute as a string; a missing attribute gives an empty
// list, and values with no string are skipped.
std::vector<std::string> strings_of(ipp_attribute_t* a) {
  std::vector<std::string> out;
  if (!a) return out;
  for (int i = 0; i < ippGetCount(a); ++i)
    if (const char* s = ippGetString(a, i, nullptr)) out.emplace_back(s);
  return out;
}

// Gives the first value of a named integer member of a collection, or 0 when it is absent, which
// callers treat as not given.
int integer_in(ipp_t* col, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_INTEGER);
  return a ? ippGetInteger(a, 0) : 0;
}

// media-col: media-size (x-dimension, y-dimension) and the four margins, all
// in hundredths of millimetres.
std::optional<PrinterGeometry> media_from_col(ipp_t* col) {
  if (!col) return std::nullopt;
  ipp_attribute_t* size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_t* size = size_attr ? ippGetCollection(size_attr, 0) : nullptr;
  if (!size) return std::nullopt;
  const int w = integer_in(size, "x-dimension"), h = integer_in(size, "y-dimension");
  if (w <= 0 || h <= 0) return std::nullopt;
  // Converts hundredths of millimetres to points and clamps negative values to 0: an A4 width of
  // 21000 gives 21000 * 72 / 2540 ≈ 595.3.
  auto pt = [](int v) { return std::max(0, v) * 72.0 / 2540.0; };
  PrinterGeometry g;
  g.width = pt(w);
  g.height = pt(h);
  g.left = pt(integer_in(col, "media-left-margin"));
  g.right = pt(integer_in(col, "media-right-margin"));
  g.top = pt(integer_in(col, "media-top-margin"));
  g.bottom = pt(integer_in(col, "media-bottom-margin"));
  return g;
}

std::optional<PrinterGeometry> media_from_name(const char* name) {
  if (!name) return std::nullopt;
  pwg_media_t* m = pwgMediaForPWG(name);
  // Tries the name as a PWG self-describing media name first, then as a legacy name; only width
  // and height are set here.
  if (!m) m = pwgMediaForLegacy(name);
  if (!m || m->width <= 0 || m->length <= 0) return std::nullopt;
  PrinterGeometry g;
  g.width = m->width * 72.0 / 2540.0;
  g.height = m->length * 72.0 / 2540.0;
  return g;
}

}  // namespace

// Does an exact, case-sensitive match against each listed value.
bool PrinterCapabilities::lists(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool PrinterCapabilities::takes_pdf() const {
  return lists(formats, "application/pdf") || lists(formats, "application/octet-stream");
}

util::Result<PrinterCapabilities> cups_printer_capabilities(const std::string& queue) {
  static const char* const kWanted[] = {"media-col-default",          "media-default",
                                        "printer-resolution-default", "sides-supported",
                                        "print-color-mode-supported", "document-format-supported",
                                        "printer-make-and-model"};
  IppPtr req(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddStrings(req.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  // cupsDoRequest takes ownership of the request and frees it, hence release(); any status up to
  // successful-ok-conflicting-attributes still counts as an answer.
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req.release(), "/"));
  if (!resp || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    return util::make_error(cups_last_error_text());

  PrinterCapabilities caps;
  if (ipp_attribute_t* col =
          ippFindAttribute(resp.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION))
    caps.media = media_from_col(ippGetCollection(col, 0));
  // A media-col-default without a positive size also leaves media empty, so the media-default name
  // is tried in that case too.
  if (!caps.media) {
    ipp_attribute_t* name = ippFindAttribute(resp.get(), "media-default", IPP_TAG_ZERO);
    caps.media = media_from_name(name ? ippGetString(name, 0, nullptr) : nullptr);
  }
  if (ipp_attribute_t* res =
          ippFindAttribute(resp.get(), "printer-resolution-default", IPP_TAG_RESOLUTION)) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int y = 0;
    int x = ippGetResolution(res, 0, &y, &units);
    // Dots per centimetre become dots per inch through integer arithmetic: 118 dpcm gives 118 *
    // 254 / 100 = 299.
    if (units == IPP_RES_PER_CM) x = x * 254 / 100, y = y * 254 / 100;
    // Both axes must be positive, or dpi_x and dpi_y keep their value of 0.
    if (x > 0 && y > 0) caps.dpi_x = x, caps.dpi_y = y;
  }
  caps.sides = strings_of(ippFindAttribute(resp.get(), "sides-supported", IPP_TAG_KEYWORD));
  caps.colour_modes =
      strings_of(ippFindAttribute(resp.get(), "print-color-mode-supported", IPP_TAG_KEYWORD));
  caps.formats =
      strings_of(ippFindAttribute(resp.get(), "document-format-supported", IPP_TAG_MIMETYPE));
  if (ipp_attribute_t* m = ippFindAttribute(resp.get(), "printer-make-and-model", IPP_TAG_TEXT))
    caps.make_and_model = ippGetString(m, 0, nullptr);
  return caps;
}

}  // namespace platform
