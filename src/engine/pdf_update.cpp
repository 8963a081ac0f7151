/*
 * Appends an incremental update to an open PDF file. read_pdf_file_tail finds the last
 * cross-reference section through startxref and reads its trailer. append_pdf_update then writes
 * the new objects after the current end, followed by a section of the same form (table or stream)
 * that points back with /Prev. Offsets come from the tail's file_size, so the file must not grow
 * between the two calls. The update is built in memory and written in one pass at that size.
 */
#include "engine/pdf_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "engine/pdf_syntax.h"
#include "util/os_error.h"

namespace engine {
namespace {

// Writes all of `body` at `offset`; on failure the file is cut back to it.
util::Status write_at_end(int fd, uint64_t offset, const std::string& body) {
  size_t done = 0;
  int error = 0;
  // Partial writes continue from where they stopped, EINTR is retried, and a zero-byte write
  // counts as EIO.
  while (done < body.size()) {
    ssize_t w =
        ::pwrite(fd, body.data() + done, body.size() - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (error == 0) return util::Ok{};
  (void)::ftruncate(fd, static_cast<off_t>(offset));
  return util::make_error(util::os_error_text(error));
}

struct Entry {
  uint64_t number = 0;
  uint64_t generation = 0;
  uint64_t offset = 0;
  // Ordered by object number only.
  bool operator<(const Entry& o) const { return number < o.number; }
};

// Runs of consecutive object numbers: (first, count) each, over entries
// sorted by number.
std::vector<std::pair<uint64_t, uint64_t>> subsections(const std::vector<Entry>& sorted) {
  // Numbers 3, 4, 5, 9 give (3, 3) and (9, 1).
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const Entry& e : sorted) {
    const uint64_t number = e.number;
    if (!runs.empty() && runs.back().first + runs.back().second == number)
      ++runs.back().second;
    else
      runs.emplace_back(number, 1);
  }
  return runs;
}

}  // namespace

std::optional<std::string> pdf_dictionary_entry(const PdfDictionary& dict, const std::string& key) {
  for (const auto& [k, v] : dict)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::pair<uint64_t, uint64_t>> parse_pdf_reference(const std::string& text) {
  char tail = 0;
  unsigned long long n = 0, g = 0;
  // "12 0 R" gives (12, 0); object number 0 and any text whose third token does not start with R
  // are refused.
  if (std::sscanf(text.c_str(), "%llu %llu %c", &n, &g, &tail) != 3 || tail != 'R' || n == 0)
    return std::nullopt;
  return std::make_pair(uint64_t(n), uint64_t(g));
}

std::optional<PdfFileTail> read_pdf_file_tail(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 32) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Only the last 2048 bytes (or the whole file) are searched, and rfind takes the last startxref.
  const uint64_t tail_size = std::min<uint64_t>(size, 2048);
  std::string tail(tail_size, '\0');
  if (pread(fd, tail.data(), tail_size, static_cast<off_t>(size - tail_size)) !=
      static_cast<ssize_t>(tail_size))
    return std::nullopt;
  const size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return std::nullopt;
  unsigned long long offset = 0;
  // Nine characters skip "startxref" itself; an offset at or past the end is refused.
  if (std::sscanf(tail.c_str() + at + 9, " %llu", &offset) != 1 || offset >= size)
    return std::nullopt;
  char head[16] = {};
  // 15 bytes, with head's last byte staying zero so it reads as a C string; "xref" there means a
  // table, anything else a stream object.
  if (pread(fd, head, sizeof head - 1, static_cast<off_t>(offset)) <= 0) return std::nullopt;
  PdfFileTail last;
  last.offset = offset;
  last.stream = std::string_view(head).substr(0, 4) != "xref";
  last.file_size = size;
  // The section's trailer: the dictionary after "trailer", or the stream's
  // own dictionary. Never compressed, so it is read from the file as is.
  std::string section(static_cast<size_t>(size - offset), '\0');
  if (pread(fd, section.data(), section.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(section.size()))
    return std::nullopt;
  // A table's trailer follows "trailer"; a stream's dictionary is the first "<<" after the object
  // header.
  const size_t start = last.stream ? section.find("<<") : section.find("trailer");
  if (start == std::string::npos) return std::nullopt;
  auto dict = split_leading_pdf_dictionary(
      std::string_view(section).substr(section.find("<<", start)), true);
  if (!dict) return std::nullopt;
  last.trailer = std::move(*dict);
  return last;
}

util::Status append_pdf_update(int fd, const PdfFileTail& tail,
                               const std::vector<PdfUpdateObject>& objects, uint64_t new_size,
                               const std::optional<std::string>& info) {
  std::string body = "\n";
  std::vector<Entry> offsets;
  for (const auto& o : objects) {
    // Taken before the object is appended, so each offset points at its "n g obj" line; the
    // leading newline keeps it apart from the old %%EOF.
    offsets.push_back({o.number, o.generation, tail.file_size + body.size()});
    body += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body +
            "\nendobj\n";
  }
  std::string keep;  // trailer entries carried over
  for (const char* k : {"Root", "Info", "ID"}) {
    auto v = pdf_dictionary_entry(tail.trailer, k);
    // A given info replaces the trailer's Info, and is written even when the trailer had none.
    if (info && std::string_view(k) == "Info") v = info;
    if (v) keep += " /" + std::string(k) + " " + *v;
  }
  // The new section begins after all new objects, so this is the largest offset it records.
  const uint64_t section = tail.file_size + body.size();
  if (!tail.stream) {
    // The rows are written in this sorted order, and i follows it across subsections.
    std::sort(offsets.begin(), offsets.end());
    body += "xref\n";
    size_t i = 0;
    char line[64];
    for (const auto& [first, count] : subsections(offsets)) {
      body += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (uint64_t k = 0; k < count; ++k, ++i) {
        // Each row is 20 bytes: offset 1234, generation 0 gives "0000001234 00000 n \n".
        std::snprintf(line, sizeof line, "%010llu %05llu n \n",
                      static_cast<unsigned long long>(offsets[i].offset),
                      static_cast<unsigned long long>(offsets[i].generation));
        body += line;
      }
    }
    body += "trailer\n<< /Size " + std::to_string(new_size) + " /Prev " +
            std::to_string(tail.offset) + keep + " >>\n";
  } else {
    // A file of cross-reference streams gets one too: type, offset (4
    // bytes), generation (2 bytes) per entry.
    if (section > 0xFFFFFFFFull) return util::make_error("檔案過大");
    // The stream object takes number new_size, so /Size is new_size + 1; its own row points at
    // section.
    const uint64_t xref = new_size;
    offsets.push_back({xref, 0, section});
    std::sort(offsets.begin(), offsets.end());
    std::string data, index;
    for (const Entry& e : offsets) {
      const uint64_t offset = e.offset, generation = e.generation;
      // Big-endian per /W [1 4 2]: offset 0x102, generation 0 gives bytes 01 00 00 01 02 00 00.
      data += static_cast<char>(1);
      for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((offset >> shift) & 0xFF);
      data += static_cast<char>((generation >> 8) & 0xFF);
      data += static_cast<char>(generation & 0xFF);
    }
    for (const auto& [first, count] : subsections(offsets))
      index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
    body += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
            " /Prev " + std::to_string(tail.offset) + keep + " /W [1 4 2] /Index [" + index +
            "] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\n";
  }
  // startxref names the new section, so readers find it first and follow /Prev to the old one.
  body += "startxref\n" + std::to_string(section) + "\n%%EOF\n";
  return write_at_end(fd, tail.file_size, body);
}

}  // namespace engine
