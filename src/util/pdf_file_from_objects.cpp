/*
 * Concatenates the header, the numbered objects and a cross-reference section into one string.
 * Each object's byte offset is recorded as the object is appended, so the table or stream can
 * point at it.
 */
#include "util/pdf_file_from_objects.h"

#include <cstddef>
#include <cstdio>

namespace util {
namespace {

std::string ref(int object) { return std::to_string(object) + " 0 R"; }

std::string stream(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

}  // namespace

std::string pdf_file_from_objects(const std::vector<std::string>& bodies,
                                  const PdfFileLayout& layout) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  offsets.reserve(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  std::string entries = " /Root " + ref(layout.root);
  if (layout.info) entries += " /Info " + ref(layout.info);
  entries += layout.trailer_extra;
  if (layout.xref_stream) {
    // Rows of /W [1 4 2]: type, offset, generation; the stream is its own
    // last object.
    const size_t size = bodies.size() + 2;
    // Entry 0 is the free head: 14 hex digits, that is 7 bytes, matching the 1+4+2 widths. Each
    // used row is type 01, an 8-digit hex offset and generation 0000. With two bodies the stream
    // becomes object 3 and /Size is 4.
    std::string rows = "00000000000000\n";
    char row[24];
    for (size_t off : offsets) {
      std::snprintf(row, sizeof row, "01%08zX0000\n", off);
      rows += row;
    }
    std::snprintf(row, sizeof row, "01%08zX0000\n", xref);
    rows += row;
    // ">" ends ASCIIHexDecode data; /Length counts the hex text, not the decoded bytes.
    rows += ">";
    out += std::to_string(size - 1) + " 0 obj\n" +
           stream("/Type /XRef /Size " + std::to_string(size) + " /W [1 4 2]" + entries +
                      " /Filter /ASCIIHexDecode",
                  rows) +
           "\nendobj\n";
  } else {
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
      char line[24];
      // Each table entry must be exactly 20 bytes including its two-byte line end, hence the fixed
      // widths and the trailing blank.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + entries + " >>\n";
  }
  out += "startxref\n" + std::to_string(xref + (layout.broken_startxref ? 5 : 0)) + "\n%%EOF\n";
  return out;
}

}  // namespace util
