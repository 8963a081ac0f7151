/*
 * Reads a PDF's catalog and its one-level page list straight from the file descriptor, accepting
 * only a file with one classic cross-reference table. read_plain_page_tree checks the tail for a
 * cross-reference stream or /Prev, reads the table from its offset to the end of the file, and
 * hands the offsets to PlainFile, which reads each object in growing windows until its dictionary
 * parses. Any mismatch gives nullopt rather than a partial result.
 */
#include "engine/plain_page_tree.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string_view>

#include "engine/pdf_syntax.h"

namespace engine {
namespace {

// Bytes [offset, offset + size) of the file, fewer at its end.
std::optional<std::string> read_at(int fd, uint64_t offset, uint64_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  // pread may return fewer bytes than asked, so it loops; a zero read means end of file and the
  // string is cut to what arrived.
  while (done < out.size()) {
    const ssize_t r =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  out.resize(done);
  return out;
}

// Offsets of the objects in use, by number, from a classic table.
std::optional<std::map<uint64_t, uint64_t>> table_offsets(std::string_view section) {
  std::map<uint64_t, uint64_t> offsets;
  // Offset 4 skips the "xref" keyword itself.
  size_t i = section.find_first_not_of(" \t\r\n", 4);  // after "xref"
  while (i != std::string_view::npos && section.compare(i, 7, "trailer") != 0) {
    unsigned long long first = 0, count = 0;
    int used = 0;
    const std::string head(section.substr(i, 64));
    // %n records how many characters the header took so i can move past it; "0 6" gives first 0
    // and count 6.
    if (std::sscanf(head.c_str(), "%llu %llu%n", &first, &count, &used) != 2) return std::nullopt;
    i = section.find_first_not_of(" \t\r\n", i + static_cast<size_t>(used));
    // Each entry is 20 bytes: ten digits, five digits, the kind, two
    // bytes of end of line.
    if (i == std::string_view::npos || i + count * 20 > section.size()) return std::nullopt;
    for (unsigned long long k = 0; k < count; ++k, i += 20) {
      // Byte 17 is the entry's kind; free entries are skipped, so a lookup of a free object fails
      // later.
      if (section[i + 17] != 'n') continue;
      // The first ten bytes are the offset; a later subsection naming the same number overwrites
      // it.
      offsets[first + k] = std::strtoull(std::string(section.substr(i, 10)).c_str(), nullptr, 10);
    }
    i = section.find_first_not_of(" \t\r\n", i);
  }
  // Running out of text before "trailer" means the table is cut short.
  if (i == std::string_view::npos) return std::nullopt;
  return offsets;
}

class PlainFile {
 public:
  // Keeps the descriptor without closing it.
  PlainFile(int fd, std::map<uint64_t, uint64_t> offsets) : fd_(fd), offsets_(std::move(offsets)) {}

  // The dictionary that the reference names.
  std::optional<PdfDictionary> dictionary(const std::string& ref_text) const {
    auto ref = parse_pdf_reference(ref_text);
    if (!ref) return std::nullopt;
    auto at = offsets_.find(ref->first);
    if (at == offsets_.end()) return std::nullopt;
    const std::string head =
        std::to_string(ref->first) + " " + std::to_string(ref->second) + " obj";
    // Windows of 4 KiB, 32 KiB, 256 KiB, 2 MiB and 16 MiB: a dictionary that does not parse in one
    // window is tried again in the next larger one.
    for (uint64_t size = 4096; size <= (uint64_t{1} << 24); size *= 8) {
      auto text = read_at(fd_, at->second, size);
      // The object header must sit exactly at the table's offset with the reference's own number
      // and generation, which catches a table that points elsewhere.
      if (!text || text->compare(0, head.size(), head) != 0) return std::nullopt;
      const size_t open = text->find("<<", head.size());
      if (open == std::string::npos) return std::nullopt;
      auto dict = split_leading_pdf_dictionary(std::string_view(*text).substr(open), true);
      if (dict) return dict;
      // A short read reached the end of the file, so a larger window cannot help.
      if (text->size() < size) return std::nullopt;  // the whole object was there
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::map<uint64_t, uint64_t> offsets_;
};

// "[ 3 0 R 4 0 R ]" as its references; nullopt for anything else.
std::optional<std::vector<std::string>> reference_array(const std::string& text) {
  auto items = split_pdf_array(text);
  if (!items) return std::nullopt;
  std::vector<std::string> refs;
  for (const std::string& item : *items) {
    auto ref = parse_pdf_reference(item);
    if (!ref) return std::nullopt;
    // Each reference is rewritten with single spaces, whatever spacing the file used.
    refs.push_back(std::to_string(ref->first) + " " + std::to_string(ref->second) + " R");
  }
  return refs;
}

}  // namespace

std::optional<PlainPageTree> read_plain_page_tree(int fd, const PdfFileTail& tail) {
  // A stream tail or a /Prev entry means a cross-reference stream or an earlier update, neither of
  // which this reader follows.
  if (tail.stream || pdf_dictionary_entry(tail.trailer, "Prev")) return std::nullopt;
  auto section = read_at(fd, tail.offset, tail.file_size - tail.offset);
  if (!section || section->compare(0, 4, "xref") != 0) return std::nullopt;
  auto offsets = table_offsets(*section);
  if (!offsets) return std::nullopt;
  const PlainFile file(fd, std::move(*offsets));

  auto root = pdf_dictionary_entry(tail.trailer, "Root");
  if (!root) return std::nullopt;
  auto catalog = file.dictionary(*root);
  if (!catalog) return std::nullopt;
  auto pages_ref = pdf_dictionary_entry(*catalog, "Pages");
  auto pages = pages_ref ? file.dictionary(*pages_ref) : std::nullopt;
  if (!pages) return std::nullopt;
  auto kids_text = pdf_dictionary_entry(*pages, "Kids");
  auto count = pdf_dictionary_entry(*pages, "Count");
  auto kids = kids_text ? reference_array(*kids_text) : std::nullopt;
  // /Count must equal the number of kids, compared as text, which holds only when every kid is a
  // leaf page.
  if (!kids || !count || std::to_string(kids->size()) != *count) return std::nullopt;
  for (const std::string& kid : *kids) {
    auto page = file.dictionary(kid);
    // A kid that is not /Page, such as a nested /Pages node, rejects the whole file.
    if (!page || pdf_dictionary_entry(*page, "Type") != "/Page") return std::nullopt;
  }
  return PlainPageTree{std::move(*catalog), std::move(*kids)};
}

}  // namespace engine
