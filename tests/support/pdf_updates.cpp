/*
 * Appends PDF updates whose objects sit in an object stream, listed by a cross-reference stream
 * with /Prev pointing at the file's last startxref offset. with_packed_update and
 * object_stream_body share packed_header_and_body. Both iterate the same std::map in ascending
 * number order, so each header offset and each object-stream index match their body. unlist_object
 * instead rewrites a row of a classic xref table in place.
 */
#include "support/pdf_updates.h"
#include "support/stream_object.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {
namespace {

std::string packed_header_and_body(const std::map<int, std::string>& objects, size_t* first) {
  std::string head, body;
  for (const auto& [number, text] : objects) {
    // Offsets count from the start of the body. For example, {3: "<<>>", 4: "[1]"} gives the
    // header "3 0 4 5 ", the body "<<>>\n[1]\n" and first = 8.
    head += std::to_string(number) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  *first = head.size();
  return head + body;
}

}  // namespace

std::string with_packed_update(const std::string& file, const std::map<int, std::string>& packed,
                               const std::map<int, std::string>& plain, int root, int own) {
  const size_t at = file.rfind("startxref");
  if (at == std::string::npos) throw std::invalid_argument("no startxref");
  // The offset after the last startxref becomes the new section's /Prev.
  const long prev = std::stol(file.substr(at + 9));
  std::string out = file;
  // Ensures the first new object starts on its own line.
  if (out.back() != '\n') out += '\n';
  std::map<int, std::string> entries;  // number -> 7-byte entry (type, field 2, field 3)
  // A 7-byte row laid out as /W [1 4 2]: a type byte, a 4-byte big-endian field and a 2-byte
  // big-endian field. Type 1 stores a file offset and generation 0; type 2 stores the object
  // stream's number and the index inside it.
  const auto entry = [](int type, unsigned long two, unsigned three) {
    std::string e(7, '\0');
    e[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) e[1 + i] = static_cast<char>((two >> (8 * (3 - i))) & 0xFF);
    e[5] = static_cast<char>((three >> 8) & 0xFF);
    e[6] = static_cast<char>(three & 0xFF);
    return e;
  };
  for (const auto& [number, body] : plain) {
    // The offset is taken before appending, so it points at "N 0 obj".
    entries[number] = entry(1, out.size(), 0);
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  if (!packed.empty()) {
    size_t first = 0;
    const std::string data = packed_header_and_body(packed, &first);
    entries[own] = entry(1, out.size(), 0);
    out += std::to_string(own) + " 0 obj\n" +
           stream_object("/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " +
                             std::to_string(first),
                         data) +
           "\nendobj\n";
    unsigned index = 0;
    // Indices follow map order, the same order packed_header_and_body wrote the objects in.
    for (const auto& [number, body] : packed) entries[number] = entry(2, own, index++);
  }
  const size_t xref_at = out.size();
  // The cross-reference stream lists itself, at the offset where it is written.
  entries[own + 1] = entry(1, xref_at, 0);
  std::string index, data;
  for (const auto& [number, e] : entries) {
    // Each object gets its own one-entry subsection "N 1" in /Index. The map keeps the subsections
    // in ascending order.
    index += std::to_string(number) + " 1 ";
    data += e;
  }
  out += std::to_string(own + 1) + " 0 obj\n" +
         stream_object("/Type /XRef /Size " + std::to_string(own + 2) + " /W [1 4 2] /Index [" +
                           index + "] /Root " + std::to_string(root) + " 0 R /Prev " +
                           std::to_string(prev),
                       data) +
         "\nendobj\n";
  return out + "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
}

std::string object_stream_body(const std::map<int, std::string>& objects) {
  size_t first = 0;
  const std::string plain = packed_header_and_body(objects, &first);
  // compressBound gives room for the worst case, and compress2 writes the real length back into
  // `size`.
  uLongf size = compressBound(plain.size());
  std::string data(size, '\0');
  compress2(reinterpret_cast<Bytef*>(data.data()), &size,
            reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9);
  data.resize(size);
  return stream_object("/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                           std::to_string(first) + " /Filter /FlateDecode",
                       data);
}

std::string unlist_object(std::string file, int number) {
  const size_t table = file.rfind("\nxref\n");
  if (table == std::string::npos) throw std::invalid_argument("no table");
  // "xref\n0 N\n" then 20-byte rows from object 0.
  const size_t rows = file.find('\n', table + 6) + 1;
  const size_t row = rows + static_cast<size_t>(number) * 20;
  file.replace(row, 18, "0000000000 65535 f");
  return file;
}

}  // namespace testsupport
