#include "test_pdfs.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace enginetest {
namespace {

std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

class Writer {
 public:
  // Object numbers are handed out in order; obj() must be called in order.
  void obj(int n, const std::string& body) {
    if (static_cast<int>(offsets_.size()) < n) offsets_.resize(n);
    offsets_[n - 1] = out_.size();
    out_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  void stream(int n, const std::string& dict_extra, const std::string& data) {
    obj(n, "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data +
               "\nendstream");
  }
  std::string finish(int root) {
    size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
            std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }

 private:
  std::string out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets_;
};

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const std::string& type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  png += body;
  put32(png, crc32(body));
}

}  // namespace

void write_test_pdf(const fs::path& path, const std::vector<TestPage>& pages,
                    const TestPdfOptions& options) {
  // 1 catalog, 2 pages, 3 font, then per page: page, content; then extras.
  Writer w;
  const int n = static_cast<int>(pages.size());
  const int first_page = 4;
  const int annot = first_page + 2 * n;      // annotation, then its appearance
  const int outline = annot + 2;             // outline root, then its item
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (!options.outline_title.empty())
    catalog += " /Outlines " + std::to_string(outline) + " 0 R /PageMode /UseOutlines";
  catalog += " >>";
  w.obj(1, catalog);
  w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  w.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < n; ++i) {
    const TestPage& p = pages[i];
    std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " +
                       num(p.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(first_page + 2 * i + 1) + " 0 R";
    if (p.rotate != 0) dict += " /Rotate " + std::to_string(p.rotate);
    if (i == 0 && options.with_annotation) dict += " /Annots [" + std::to_string(annot) + " 0 R]";
    dict += " >>";
    w.obj(first_page + 2 * i, dict);
    std::string content = "BT /F1 24 Tf 40 " + num(p.height - 60) + " Td (" + p.label + ") Tj ET";
    w.stream(first_page + 2 * i + 1, "", content);
  }
  if (options.with_annotation) {
    w.obj(annot, "<< /Type /Annot /Subtype /Stamp /Rect [100 100 300 150] /F 4 /AP << /N " +
                     std::to_string(annot + 1) + " 0 R >> >>");
    w.stream(annot + 1,
             " /Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources << /Font << /F1 3 0 "
             "R >> >>",
             "BT /F1 18 Tf 10 15 Td (ANNOTX) Tj ET");
  } else {
    // Keep numbering simple: fill the two slots with harmless objects.
    w.obj(annot, "null");
    w.obj(annot + 1, "null");
  }
  if (!options.outline_title.empty()) {
    w.obj(outline, "<< /Type /Outlines /First " + std::to_string(outline + 1) + " 0 R /Last " +
                       std::to_string(outline + 1) + " 0 R /Count 1 >>");
    w.obj(outline + 1, "<< /Title (" + options.outline_title + ") /Parent " +
                           std::to_string(outline) + " 0 R /Dest [" +
                           std::to_string(first_page) + " 0 R /Fit] >>");
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << w.finish(1);
}

void write_labelled_pdf(const fs::path& path, const std::string& prefix, int count) {
  std::vector<TestPage> pages;
  for (int i = 1; i <= count; ++i) pages.push_back({prefix + std::to_string(i)});
  write_test_pdf(path, pages);
}

void write_test_png(const fs::path& path, int width, int height, unsigned char r, unsigned char g,
                    unsigned char b) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // zlib stream of stored (uncompressed) deflate blocks.
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size() || at == 0;) {
    size_t len = std::min<size_t>(65535, raw.size() - at);
    bool last = at + len >= raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(len & 0xFF);
    z += static_cast<char>(len >> 8);
    z += static_cast<char>(~len & 0xFF);
    z += static_cast<char>((~len >> 8) & 0xFF);
    z += raw.substr(at, len);
    at += len;
    if (last) break;
  }
  uint32_t a = 1, bsum = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    bsum = (bsum + a) % 65521;
  }
  put32(z, (bsum << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << png;
}

}  // namespace enginetest
