/*
 * Builds a PDF file's text from a TestPdfDocument by collecting numbered object bodies in Objects
 * and passing them to pdf_file_from_objects. The numbers for the catalog, the page tree and every
 * page are reserved first, so objects made later (content streams, images, annotations, outline
 * items) can refer to them, and those bodies are filled in once their contents are known. Each
 * page's drawing, images and annotations are added before its page dictionary is set. The outline,
 * attachments, Info and encryption dictionary follow after all pages.
 */
#include "util/test_pdf_writer.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "util/utf8.h"

namespace util {
namespace {

// PDF numbers have no exponent form.
std::string num(double v) {
  // Fixed four decimals with trailing zeros trimmed. 612 gives "612.0000", then "612."; 0.5 gives
  // "0.5"; -0.00001 gives "-0.0000", then "-0", which is mapped to "0".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string ref(int object) { return std::to_string(object) + " 0 R"; }

std::string literal_text(std::string_view s) {
  std::string out = "(";
  for (unsigned char c : s) {
    // Parentheses and backslashes are escaped so the string stays balanced. Every other byte
    // outside printable ASCII becomes '?', including each byte of a multibyte UTF-8 character.
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '?';
    }
  }
  return out + ")";
}

// A text string as UTF-16BE with its byte-order mark, hex-encoded.
std::string utf16_hex(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  auto unit = [&](uint32_t u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  size_t i = 0;
  while (i < utf8.size()) {
    // Invalid UTF-8 bytes come back as U+FFFD and are written as that unit.
    char32_t cp = next_code_point(utf8, i);
    // A code point above the BMP becomes a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which
    // gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out + ">";
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The reservation covers two digits per byte, a line break after every 32 bytes, and the closing
  // '>'.
  out.reserve(bytes.size() * 2 + bytes.size() / 32 + 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
    if (i % 32 == 31) out += '\n';
  }
  // Only the closing '>' is written; for ASCIIHexDecode it marks the end of the data.
  return out + ">";
}

std::string stream(const std::string& dict_entries, const std::string& data) {
  // /Length counts only the data bytes, not the newline written before endstream.
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

class Objects {
 public:
  // Reserves an empty body and returns its 1-based object number. set later fills that body in at
  // index object - 1.
  int add() {
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  void set(int object, std::string body) { bodies_[object - 1] = std::move(body); }
  int add(std::string body) {
    int n = add();
    set(n, std::move(body));
    return n;
  }

  const std::vector<std::string>& bodies() const { return bodies_; }

 private:
  std::vector<std::string> bodies_;
};

}  // namespace

std::string write_test_pdf(const TestPdfDocument& doc) {
  Objects objs;
  // These are the first objects added, so the catalog is object 1, the page tree 2 and the font 3.
  const int catalog = objs.add();
  const int pages_node = objs.add();
  const int font =
      objs.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

  std::vector<int> page_objects;
  // Page numbers are reserved before any page content exists, so an annotation's /P can point to
  // its page.
  for (size_t i = 0; i < doc.pages.size(); ++i) page_objects.push_back(objs.add());

  std::string inherited_box;
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    const TestPdfPage& page = doc.pages[i];
    const std::string box = "[" + num(page.origin_x) + " " + num(page.origin_y) + " " +
                            num(page.origin_x + page.width) + " " +
                            num(page.origin_y + page.height) + "]";
    // Only the first page without a box of its own supplies the inherited box. Later such pages
    // inherit that same box even if their size differs.
    if (!page.own_media_box && inherited_box.empty()) inherited_box = box;

    std::string content;
    for (const TestPdfRect& r : page.rects) {
      content += "q " + num(r.r) + " " + num(r.g) + " " + num(r.b) + " rg " + num(r.x) + " " +
                 num(r.y) + " " + num(r.w) + " " + num(r.h) + " re f Q\n";
    }
    std::string xobjects;
    for (size_t k = 0; k < page.images.size(); ++k) {
      const TestPdfImage& im = page.images[k];
      // A non-empty jpeg selects the DCTDecode path; jpeg_gray only matters on that path.
      const bool jpeg = !im.jpeg.empty();
      std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(im.width) +
                            " /Height " + std::to_string(im.height) + " /ColorSpace " +
                            (jpeg && im.jpeg_gray ? "/DeviceGray" : "/DeviceRGB") +
                            " /BitsPerComponent 8 /Filter " +
                            (jpeg ? "/DCTDecode" : "/ASCIIHexDecode");
      // The soft mask is a separate gray image object, added before the image so the image's
      // dictionary can refer to it.
      if (!im.alpha.empty()) {
        int mask =
            objs.add(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(im.width) +
                                " /Height " + std::to_string(im.height) +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8 "
                                "/Filter /ASCIIHexDecode",
                            hex_bytes(im.alpha)));
        entries += " /SMask " + ref(mask);
      }
      int image = objs.add(stream(entries, jpeg ? im.jpeg : hex_bytes(im.rgb)));
      const std::string name = "/Im" + std::to_string(k);
      xobjects += name + " " + ref(image) + " ";
      // cm scales the image's unit square to w by h and moves it to (x, y).
      content += "q " + num(im.w) + " 0 0 " + num(im.h) + " " + num(im.x) + " " + num(im.y) +
                 " cm " + name + " Do Q\n";
    }
    for (const TestPdfText& t : page.texts) {
      // Black text gets no colour operator and no q/Q, since black is already the default fill.
      const bool black = t.r == 0 && t.g == 0 && t.b == 0;
      content += (black ? "" : "q " + num(t.r) + " " + num(t.g) + " " + num(t.b) + " rg ") +
                 "BT /F1 " + num(t.size) + " Tf " + num(t.x) + " " + num(t.y) + " Td " +
                 literal_text(t.text) + " Tj ET" + (black ? "" : " Q") + "\n";
    }
    // The content draws rectangles, then images, then text, so text ends up on top.
    const int contents = objs.add(stream("", content));

    std::string annots;
    for (const TestPdfAnnotation& a : page.annotations) {
      const std::string colour = num(a.r) + " " + num(a.g) + " " + num(a.b);
      int appearance = objs.add(
          stream("/Type /XObject /Subtype /Form /BBox [0 0 " + num(a.w) + " " + num(a.h) + "]",
                 a.appearance.empty() ? colour + " rg 0 0 " + num(a.w) + " " + num(a.h) + " re f"
                                      : a.appearance));
      // /F 4 sets the Print flag, and /Border [0 0 0] draws no border.
      int annot = objs.add("<< /Type /Annot /Subtype /Square /F 4 /Rect [" + num(a.x) + " " +
                           num(a.y) + " " + num(a.x + a.w) + " " + num(a.y + a.h) + "] /C [" +
                           colour + "] /IC [" + colour + "] /Border [0 0 0] /AP << /N " +
                           ref(appearance) + " >> /P " + ref(page_objects[i]) + " >>");
      annots += ref(annot) + " ";
    }

    std::string body = "<< /Type /Page /Parent " + ref(pages_node);
    if (page.own_media_box) body += " /MediaBox " + box;
    if (page.crop_box) {
      const auto& c = *page.crop_box;
      body += " /CropBox [" + num(c[0]) + " " + num(c[1]) + " " + num(c[2]) + " " + num(c[3]) + "]";
    }
    if (page.rotate != 0) body += " /Rotate " + std::to_string(page.rotate);
    body += " /Resources << /Font << /F1 " + ref(font) + " >>";
    if (!xobjects.empty()) body += " /XObject << " + xobjects + ">>";
    body += " >> /Contents " + ref(contents);
    if (!annots.empty()) body += " /Annots [" + annots + "]";
    body += " >>";
    objs.set(page_objects[i], body);
  }

  std::string kids;
  for (int p : page_objects) kids += ref(p) + " ";
  std::string pages =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_objects.size());
  if (!inherited_box.empty()) pages += " /MediaBox " + inherited_box;
  objs.set(pages_node, pages + " >>");

  std::string catalog_body = "<< /Type /Catalog /Pages " + ref(pages_node);
  if (!doc.outline.empty()) {
    const int root = objs.add();
    std::vector<int> items;
    for (size_t i = 0; i < doc.outline.size(); ++i) items.push_back(objs.add());
    for (size_t i = 0; i < items.size(); ++i) {
      const TestPdfOutlineItem& item = doc.outline[i];
      std::string body = "<< /Title " + utf16_hex(item.title) + " /Parent " + ref(root);
      if (i > 0) body += " /Prev " + ref(items[i - 1]);
      if (i + 1 < items.size()) body += " /Next " + ref(items[i + 1]);
      // An item whose page_index is out of range is written without a /Dest.
      if (item.page_index >= 0 && static_cast<size_t>(item.page_index) < page_objects.size())
        body += " /Dest [" + ref(page_objects[item.page_index]) + " /Fit]";
      objs.set(items[i], body + " >>");
    }
    // items is non-empty here because the outline is, so front() and back() are valid.
    objs.set(root, "<< /Type /Outlines /First " + ref(items.front()) + " /Last " +
                       ref(items.back()) + " /Count " + std::to_string(items.size()) + " >>");
    catalog_body += " /Outlines " + ref(root) + " /PageMode /UseOutlines";
  }
  if (!doc.attachments.empty()) {
    std::string names;
    for (const TestPdfAttachment& a : doc.attachments) {
      const int data = objs.add(stream("/Type /EmbeddedFile", a.data));
      const int spec = objs.add("<< /Type /Filespec /F " + literal_text(a.name) + " /UF " +
                                literal_text(a.name) + " /EF << /F " + ref(data) + " >> >>");
      names += literal_text(a.name) + " " + ref(spec) + " ";
    }
    catalog_body += " /Names << /EmbeddedFiles << /Names [" + names + "] >> >>";
  }
  objs.set(catalog, catalog_body + " >>");

  int info = 0;
  // info stays 0 when the document has no title.
  if (!doc.title.empty()) info = objs.add("<< /Title " + utf16_hex(doc.title) + " >>");
  std::string trailer_extra;
  if (doc.encrypted_attachments) {
    // O and U belong to no password anyone knows; with /Identity for
    // strings and streams only the attachments would need it.
    const int encrypt = objs.add(
        "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /AuthEvent "
        "/EFOpen /Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /O <" +
        std::string(64, '1') + "> /U <" + std::string(64, '2') + "> /P -4 >>");
    // A fixed identifier is written as both entries of /ID, so the output is the same on every
    // run.
    const std::string id = "<00112233445566778899AABBCCDDEEFF>";
    trailer_extra = " /Encrypt " + ref(encrypt) + " /ID [" + id + " " + id + "]";
  }
  PdfFileLayout layout;
  layout.root = catalog;
  layout.info = info;
  layout.trailer_extra = trailer_extra;
  layout.xref_stream = doc.xref_stream;
  layout.broken_startxref = doc.broken_startxref;
  return pdf_file_from_objects(objs.bodies(), layout);
}

// Each page gets "Page k" in 24-point text, 72 units in from the left and 72 units down from the
// top. A count of zero or less gives a document with no pages.
TestPdfDocument numbered_test_pages(int count, float width, float height) {
  TestPdfDocument doc;
  for (int i = 0; i < count; ++i) {
    TestPdfPage page;
    page.width = width;
    page.height = height;
    // The braces fill TestPdfText in field order: x, y, size, text.
    page.texts.push_back({72, height - 72, 24, "Page " + std::to_string(i + 1)});
    doc.pages.push_back(std::move(page));
  }
  return doc;
}

}  // namespace util
