/*
 * Writes a small PDF of overlay sheets directly as text. SheetPdf collects object bodies in call
 * order and numbers them from 3, because finish puts the catalog at 1 and the page tree at 2 ahead
 * of them. Streams are deflated with zlib when that succeeds. Each page records its object number
 * so finish can list it as a kid. The path helpers turn PathSegment lists into PDF fill operators
 * through a SheetMatrix, writing coordinates to two decimals and other numbers to four.
 */
#include "engine/overlays/overlay_sheets.h"

#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "util/pdf_file_from_objects.h"

namespace engine {
namespace {

std::string deflated(const std::string& data) {
  // compressBound is zlib's worst-case output size, so the buffer fits any result; it is shrunk to
  // the real size afterwards.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  // Any failure returns an empty string, which add_stream takes as the cue to store the data
  // uncompressed.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::string box_text(const PageBox& b) {
  return "[" + pdf_number(b.l) + " " + pdf_number(b.b) + " " + pdf_number(b.r) + " " +
         pdf_number(b.t) + "]";
}

// Outline points to a hundredth of a point (0.0035 mm), which no output
// device resolves: page numbers on thousands of pages stay small.
std::string coordinate(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0" || s.empty()) return "0";
  return s;
}

void point(std::string& out, const SheetMatrix& m, float x, float y) {
  out += coordinate(m.a * x + m.c * y + m.e);
  out += ' ';
  out += coordinate(m.b * x + m.d * y + m.f);
  out += ' ';
}

}  // namespace

std::string pdf_number(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0" || s.empty()) return "0";
  return s;
}

std::string fill_colour_op(uint32_t colour) {
  // Each byte is divided by 255, and the alpha in the top byte is left out because rg has none.
  // For pack_colour(70, 70, 70, 255), each channel is 70/255, written 0.2745.
  return pdf_number((colour & 0xFF) / 255.0) + " " + pdf_number(((colour >> 8) & 0xFF) / 255.0) +
         " " + pdf_number(((colour >> 16) & 0xFF) / 255.0) + " rg\n";
}

std::string fill_path_ops(const std::vector<PathSegment>& segments, const SheetMatrix& m,
                          uint32_t colour) {
  if (segments.empty()) return {};
  return fill_colour_op(colour) + path_fill_ops(segments, m);
}

std::string path_fill_ops(const std::vector<PathSegment>& segments, const SheetMatrix& m) {
  if (segments.empty()) return {};
  std::string out;
  out.reserve(segments.size() * 40 + 40);
  size_t next = 0;
  const PathSegment& first = segments.front();
  // A leading MoveTo or LineTo becomes the start point and is consumed. Any other first segment is
  // drawn from (0, 0) and is still handled by the loop below.
  if (first.kind == PathSegment::kMoveTo || first.kind == PathSegment::kLineTo) {
    point(out, m, first.p1x, first.p1y);
    next = 1;
  } else {
    out += "0 0 ";
  }
  out += "m\n";
  for (size_t i = next; i < segments.size(); ++i) {
    const PathSegment& s = segments[i];
    switch (s.kind) {
      case PathSegment::kMoveTo:
        point(out, m, s.p1x, s.p1y);
        out += "m\n";
        break;
      case PathSegment::kLineTo:
        point(out, m, s.p1x, s.p1y);
        out += "l\n";
        break;
      case PathSegment::kCubicTo:
        point(out, m, s.p1x, s.p1y);
        point(out, m, s.p2x, s.p2y);
        point(out, m, s.p3x, s.p3y);
        out += "c\n";
        break;
      default: out += "h\n"; break;
    }
  }
  // A single f fills every subpath together under the nonzero rule, so inner contours wound the
  // other way stay holes.
  out += "f\n";
  return out;
}

int SheetPdf::add_object(std::string body) {
  objects_.push_back(std::move(body));
  // The first object gets number 3, since 1 and 2 are the catalog and page tree that finish
  // prepends.
  return static_cast<int>(objects_.size()) + 2;
}

int SheetPdf::add_stream(const std::string& dict, const std::string& data) {
  const std::string packed = deflated(data);
  // The data is stored raw only when deflating failed on non-empty data; the Length then counts
  // the unpacked bytes.
  if (packed.empty() && !data.empty())
    return add_object("<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" +
                      data + "\nendstream");
  return add_object("<<" + dict + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                    ">>\nstream\n" + packed + "\nendstream");
}

int SheetPdf::add_form(const PageBox& bbox, const std::string& content,
                       const std::string& resources) {
  return add_stream(
      "/Type /XObject /Subtype /Form /BBox " + box_text(bbox) + " /Resources <<" + resources + ">>",
      content);
}

int SheetPdf::add_image(uint32_t width, uint32_t height, int components, const std::string& samples,
                        const std::string& alpha) {
  std::string mask;
  if (!alpha.empty()) {
    // The mask is added first so its object number is known when the image dictionary refers to
    // it.
    const int m =
        add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                       std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                   alpha);
    mask = " /SMask " + std::to_string(m) + " 0 R";
  }
  return add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                        std::to_string(height) + " /ColorSpace " +
                        (components == 1 ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8" +
                        mask,
                    samples);
}

int SheetPdf::add_page(const PageBox& media, int rotate, const std::string& content,
                       const std::string& resources) {
  // The content stream goes in before the page so the page can name its number; /Parent 2 is the
  // page tree that finish writes.
  const int contents = add_stream("", content);
  pages_.push_back(add_object("<</Type /Page /Parent 2 0 R /MediaBox " + box_text(media) +
                              " /Rotate " + std::to_string(rotate) + " /Resources <<" + resources +
                              ">> /Contents " + std::to_string(contents) + " 0 R>>"));
  // This is the 1-based page number; pages_ keeps the object numbers, which finish lists as kids
  // in add_page order.
  return static_cast<int>(pages_.size());
}

std::string SheetPdf::finish() const {
  std::string kids;
  for (int p : pages_) kids += std::to_string(p) + " 0 R ";
  std::vector<std::string> bodies = {
      "<</Type /Catalog /Pages 2 0 R>>",
      "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + ">>"};
  bodies.insert(bodies.end(), objects_.begin(), objects_.end());
  return util::pdf_file_from_objects(bodies);
}

}  // namespace engine
