#include "engine/updates/pdf_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdfium/qpdf_file.h"
#include "util/os_error.h"

namespace engine {
namespace {

// Writes all of `body` at `offset`; on failure the file is cut back to it.
util::Status write_at_end(int fd, uint64_t offset, const std::string& body) {
  size_t done = 0;
  int error = 0;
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
  bool operator<(const Entry& o) const { return number < o.number; }
};

// Runs of consecutive object numbers: (first, count) each, over entries
// sorted by number.
std::vector<std::pair<uint64_t, uint64_t>> subsections(const std::vector<Entry>& sorted) {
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

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to `count` bytes at `offset` (fewer at the file's end).
std::optional<std::string> read_at(int fd, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  ssize_t got;
  do got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

struct SectionKind {
  bool stream = false;
  uint64_t stream_number = 0;  // the cross-reference stream's object number
};

// What starts at a section's offset: "xref" (a table) or "N G obj" (a
// stream). `head` is the section's first bytes, a few dozen at most.
std::optional<SectionKind> section_at(std::string_view head) {
  if (head.substr(0, 4) == "xref") return SectionKind{};
  SectionKind stream{true, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    size_t digits = 0;
    uint64_t value = 0;
    while (i < head.size() && is_digit(head[i]) && digits < 11) {
      value = value * 10 + static_cast<uint64_t>(head[i++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 10) return std::nullopt;
    if (part == 0) stream.stream_number = value;
    const size_t blank = i;
    while (i < head.size() && is_pdf_space(head[i])) ++i;
    if (i == blank) return std::nullopt;
  }
  if (head.substr(i, 3) != "obj") return std::nullopt;
  return stream;
}

// An object as the update writes it: its head, its body, its end.
std::string object_head(const PdfUpdateObject& o) {
  return std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n";
}
constexpr std::string_view kObjectEnd = "\nendobj\n";

// What an update writes before its objects.
constexpr std::string_view kUpdateStart = "\n";

// Where the update's cross-reference section starts: after the file and
// every object, so its offset is the largest the update writes.
uint64_t section_offset(const PdfFileTail& tail, const std::vector<PdfUpdateObject>& objects) {
  uint64_t at = tail.file_size + kUpdateStart.size();
  for (const auto& o : objects) at += object_head(o).size() + o.body.size() + kObjectEnd.size();
  return at;
}

}  // namespace

bool update_offsets_fit(const PdfFileTail& tail, const std::vector<PdfUpdateObject>& objects) {
  // No margin: the section's offset is counted to the byte from the texts
  // append_pdf_update writes, and every other offset lies below it. A margin
  // on a guessed update size could still be overrun by a large update,
  // which would then fail where its caller had another road to take.
  constexpr uint64_t kLargestStreamOffset = 0xFFFFFFFFull;    // 4 bytes: /W [1 4 2]
  constexpr uint64_t kLargestTableOffset = 9'999'999'999ull;  // 10 digits an entry
  return section_offset(tail, objects) <=
         (tail.stream ? kLargestStreamOffset : kLargestTableOffset);
}

std::optional<std::string> pdf_dictionary_entry(const PdfDictionary& dict, const std::string& key) {
  for (const auto& [k, v] : dict)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<uint64_t> find_startxref(std::string_view end_of_file) {
  if (end_of_file.size() > kStartxrefWindow)
    end_of_file.remove_prefix(end_of_file.size() - kStartxrefWindow);
  constexpr std::string_view kKeyword = "startxref";
  for (size_t at = end_of_file.rfind(kKeyword); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : end_of_file.rfind(kKeyword, at - 1)) {
    size_t i = at + kKeyword.size();
    while (i < end_of_file.size() && is_pdf_space(end_of_file[i])) ++i;
    size_t digits = 0;
    uint64_t value = 0;
    while (i < end_of_file.size() && is_digit(end_of_file[i]) && digits < 20) {
      value = value * 10 + static_cast<uint64_t>(end_of_file[i++] - '0');
      ++digits;
    }
    const bool ended = i == end_of_file.size() || !is_digit(end_of_file[i]);
    if (digits > 0 && digits <= 19 && ended) return value;
  }
  return std::nullopt;
}

std::optional<PdfFileTail> read_pdf_file_tail(int fd) {
  // The descriptor's own file, whatever its path has become since.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  auto pdf = pdf_structure::open_qpdf_file(own);
  if (!pdf) return std::nullopt;
  return read_pdf_file_tail(fd, *pdf);
}

std::optional<PdfFileTail> read_pdf_file_tail(int fd, QPDF& pdf) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 32) return std::nullopt;
  PdfFileTail last;
  last.file_size = static_cast<uint64_t>(st.st_size);
  auto end = read_at(fd, last.file_size - std::min<uint64_t>(last.file_size, kStartxrefWindow),
                     kStartxrefWindow);
  auto offset = end ? find_startxref(*end) : std::nullopt;
  if (!offset || *offset >= last.file_size) return std::nullopt;
  last.offset = *offset;
  auto head = read_at(fd, last.offset, 64);
  auto kind = head ? section_at(*head) : std::nullopt;
  if (!kind) return std::nullopt;
  last.stream = kind->stream;
  try {
    if (pdf.anyWarnings()) return std::nullopt;
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!trailer.isDictionary()) return std::nullopt;
    // qpdf warns where /Size is not one above the highest object number its
    // cross-reference data lists; the stream's own number is one more check.
    uint64_t size = kind->stream_number + 1;
    for (auto [key, value] : trailer.getDictAsMap()) {
      if (value.isNull()) continue;  // what PDF counts as no entry
      if (key == "/Size") {
        if (value.isInteger() && value.getIntValue() > 0)
          size = std::max(size, static_cast<uint64_t>(value.getIntValue()));
        continue;
      }
      last.trailer.emplace_back(key.substr(1), value.unparse());
    }
    last.size = size;
    // Resolving /Root, /Info and /Encrypt above may have found damage.
    if (pdf.anyWarnings()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return last;
}

util::Status append_pdf_update(int fd, const PdfFileTail& tail,
                               const std::vector<PdfUpdateObject>& objects, uint64_t new_size,
                               const std::optional<std::string>& info) {
  if (!update_offsets_fit(tail, objects)) return util::make_error("檔案過大");
  std::string body(kUpdateStart);
  std::vector<Entry> offsets;
  for (const auto& o : objects) {
    offsets.push_back({o.number, o.generation, tail.file_size + body.size()});
    body += object_head(o);
    body += o.body;
    body += kObjectEnd;
  }
  std::string keep;  // trailer entries carried over
  for (const char* k : {"Root", "Info", "ID"}) {
    auto v = pdf_dictionary_entry(tail.trailer, k);
    if (info && std::string_view(k) == "Info") v = info;
    if (v) keep += " /" + std::string(k) + " " + *v;
  }
  const uint64_t section = tail.file_size + body.size();
  if (!tail.stream) {
    std::sort(offsets.begin(), offsets.end());
    body += "xref\n";
    size_t i = 0;
    char line[64];
    for (const auto& [first, count] : subsections(offsets)) {
      body += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (uint64_t k = 0; k < count; ++k, ++i) {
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
    const uint64_t xref = new_size;
    offsets.push_back({xref, 0, section});
    std::sort(offsets.begin(), offsets.end());
    std::string data, index;
    for (const Entry& e : offsets) {
      const uint64_t offset = e.offset, generation = e.generation;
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
  body += "startxref\n" + std::to_string(section) + "\n%%EOF\n";
  return write_at_end(fd, tail.file_size, body);
}

}  // namespace engine
