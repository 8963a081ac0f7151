/*
 * Runs one fuzz input through the qpdf-side colour code: the bytes are opened as a PDF, and each
 * of the first kPages pages has its resources processed (CalGray spaces, named spaces, gray
 * shadings, picture XObjects) before its content streams are joined, scanned for written colours
 * and, when gray_content returns a result, replaced by one new stream. The SrgbProfiles,
 * GrayShadings, CalGray object set and held-sample count are created once per input and passed to
 * every page. Each page runs in its own try block, so an exception on one page only stops that
 * page.
 */
#include "colour_fuzz_entry.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/colour/colour.h"
#include "engine/colour/colour_spaces.h"
#include "engine/colour/gray_content.h"
#include "engine/colour/gray_image_xobjects.h"
#include "engine/colour/gray_shadings.h"
#include "engine/colour/named_spaces.h"
#include "engine/colour/srgb_profiles.h"
#include "engine/qpdf/qpdf_streams.h"

namespace fuzzing {
namespace {

using Handle = QPDFObjectHandle;

// Bounds of one input: pages looked at, content decoded, new samples held.
constexpr size_t kPages = 8;
// 4 MiB of decoded content per page; page_content hands each decoded_up_to call only the room left
// under this cap.
constexpr size_t kContentBytes = size_t{4} << 20;
// 16 Mi samples: the budget that make_image_xobject_gray checks against the running held count,
// which is shared by all pages of one input.
constexpr size_t kHeldSamples = size_t{16} << 20;

// A reading for each written colour, as PDFium would give one: the
// operands' first three numbers as RGB levels (CMYK's inverted).
engine::ReadColour reading_of(const engine::WrittenColour& c) {
  std::vector<double> v;
  size_t at = 0;
  // Reads at most four space-separated operands; anything after the fourth is ignored.
  while (at < c.operands.size() && v.size() < 4) {
    size_t end = c.operands.find(' ', at);
    if (end == std::string::npos) end = c.operands.size();
    // A token stod cannot parse, such as a name operand or the empty token between two spaces,
    // counts as 0 instead of ending the read.
    try {
      v.push_back(std::stod(c.operands.substr(at, end - at)));
    } catch (const std::exception&) {
      v.push_back(0);
    }
    at = end + 1;
  }
  // Pads with zeros so the indexing below stays in range: a single gray operand "0.5" becomes
  // {0.5, 0, 0, 0}.
  v.resize(4, 0);
  // Clamps to 0..1, then truncates: 0.5 gives 127, 1.2 gives 255 and -0.3 gives 0.
  auto level = [](double x) { return static_cast<uint8_t>(std::clamp(x, 0.0, 1.0) * 255); };
  // Each of C, M and Y is inverted and K is not used, so operands "0 1 0 0" read as {255, 0, 255}.
  if (c.space == engine::WrittenSpace::kCmyk)
    return {level(1 - v[0]), level(1 - v[1]), level(1 - v[2])};
  // kCmykInitial reads as black whatever its operands.
  if (c.space == engine::WrittenSpace::kCmykInitial) return {0, 0, 0};
  return {level(v[0]), level(v[1]), level(v[2])};
}

// Each stream part is followed by a newline so a token at one part's end cannot run into the next
// part; entries that are not streams are skipped.
std::string page_content(QPDFPageObjectHelper& page) {
  std::string content;
  for (Handle part : page.getPageContents()) {
    if (!part.isStream()) continue;
    // std::min keeps the subtraction from wrapping once the added newlines push content past
    // kContentBytes; from then on the limit is 0.
    auto data =
        engine::decoded_up_to(part, kContentBytes - std::min(kContentBytes, content.size()));
    // A failed decode yields an empty string for the whole page, not the parts gathered so far.
    if (!data) return {};
    content += *data;
    content += '\n';
  }
  return content;
}

void colour_page(QPDFPageObjectHelper& page, engine::SrgbProfiles& profiles,
                 engine::GrayShadings& shadings, std::set<QPDFObjGen>& cal_gray, size_t& held) {
  Handle resources = page.getAttribute("/Resources", false);
  engine::NamedSpaces spaces;
  std::set<std::string> gray_paint;
  // Without a resource dictionary the content is still scanned, with empty space and gray-paint
  // tables.
  if (resources.isDictionary()) {
    engine::make_cal_gray_device_gray(resources, cal_gray);
    spaces = engine::spaces_of(resources, profiles);
    gray_paint = shadings.gray_names(resources);
    Handle xobjects = resources.getKey("/XObject");
    // Only XObjects whose kind is not kOther are made gray, each counted into held.
    if (xobjects.isDictionary())
      for (auto& [name, xobject] : xobjects.getDictAsMap())
        if (engine::image_xobject_kind(xobject, profiles) != engine::ImageXObjectKind::kOther)
          engine::make_image_xobject_gray(xobject, profiles, held, kHeldSamples);
  }
  const std::string content = page_content(page);
  auto colours = engine::content_colours(content, spaces);
  // When no colours are found the content stays as it was, though the resource edits above have
  // already been made.
  if (!colours) return;
  std::map<engine::WrittenColour, engine::ReadColour> readings;
  // Repeated colours map to one entry, so each distinct colour gets one reading.
  for (const engine::WrittenColour& c : colours->colours) readings[c] = reading_of(c);
  auto no_forms = [](std::string_view) { return false; };
  auto paint = [&](std::string_view name, bool pattern) {
    // gray_paint keys carry a "p" prefix for patterns and "s" for shadings: a pattern named P0 is
    // looked up as "pP0".
    return gray_paint.count((pattern ? "p" : "s") + std::string(name)) > 0;
  };
  // Runs before gray_content with the same readings; its return value is not used.
  engine::content_reads_gray(content, readings, no_forms);
  auto gray = engine::gray_content(
      content, readings, {.form_is_gray = no_forms, .paint_is_gray = paint, .spaces = &spaces});
  // Only a successful edit replaces /Contents, with one new stream created in the page's own
  // document.
  if (gray)
    page.getObjectHandle().replaceKey(
        "/Contents", Handle::newStream(page.getObjectHandle().getOwningQPDF(), *gray));
}

}  // namespace

// Every exception from opening the input or listing its pages ends the call quietly, so only
// crashes and sanitizer reports come out of a run.
void colour_fuzz_one(const uint8_t* data, size_t size) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("fuzz input", reinterpret_cast<const char*>(data), size);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    engine::SrgbProfiles profiles;
    engine::GrayShadings shadings;
    std::set<QPDFObjGen> cal_gray;
    size_t held = 0;
    // Pages past kPages are never visited.
    for (size_t i = 0; i < pages.size() && i < kPages; ++i) {
      try {
        colour_page(pages[i], profiles, shadings, cal_gray, held);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace fuzzing
