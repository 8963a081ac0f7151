/*
 * Reads and rewrites a QDF-form PDF held in memory. read_qdf_file reads the classic
 * cross-reference table, finds each page by its "%% Page N" comment, and for a page whose one
 * content stream it can handle records where the stream bytes and its indirect /Length number lie.
 * write_qdf_file splices new content into those ranges, rewrites the length numbers, shifts every
 * object offset by the edits before it, and writes a fresh table followed by the old trailer.
 * read_qdf_form reads a Form XObject's content through the same stream reader.
 */
#include "engine/qdf_pages.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "engine/pdf_syntax.h"

namespace engine {
namespace {

// Each classic table entry is 20 bytes including its end of line.
constexpr size_t kXrefEntry = 20;

bool is_white(char c) {
  // PDF white space, with NUL and form feed counted alongside the usual four.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

size_t skip_white(std::string_view t, size_t i) {
  while (i < t.size() && is_white(t[i])) ++i;
  return i;
}

std::optional<uint64_t> read_uint(std::string_view t, size_t& i) {
  uint64_t v = 0;
  // from_chars takes digits only, no sign or leading space, and i moves only when a number was
  // read.
  auto [p, ec] = std::from_chars(t.data() + i, t.data() + t.size(), v);
  if (ec != std::errc() || p == t.data() + i) return std::nullopt;
  i = static_cast<size_t>(p - t.data());
  return v;
}

// "N G obj" at i; the position after it.
std::optional<size_t> object_header(std::string_view t, size_t i, uint64_t number) {
  auto n = read_uint(t, i);
  if (!n || *n != number) return std::nullopt;
  i = skip_white(t, i);
  // The generation is read but not compared.
  if (!read_uint(t, i)) return std::nullopt;
  i = skip_white(t, i);
  if (t.substr(i, 3) != "obj") return std::nullopt;
  return skip_white(t, i + 3);
}

// The end of the dictionary that starts at i ("<<"), or nullopt.
std::optional<size_t> dictionary_end(std::string_view t, size_t i) {
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    // Strings are skipped with their parentheses balanced and backslash escapes passed over, so a
    // ">>" inside "(x>>)" does not close the dictionary.
    if (c == '(') {
      int parens = 0;
      for (; i < t.size(); ++i) {
        if (t[i] == '\\')
          ++i;
        else if (t[i] == '(')
          ++parens;
        else if (t[i] == ')' && --parens == 0)
          break;
      }
      // Steps past the closing parenthesis the inner loop stopped on.
      ++i;
    } else if (c == '<' && i + 1 < t.size() && t[i + 1] == '<') {
      ++depth, i += 2;
    } else if (c == '>' && i + 1 < t.size() && t[i + 1] == '>') {
      i += 2;
      // Returns the position just after the matching ">>", e.g. the end of "<< /A << /B 1 >> >>".
      if (--depth == 0) return i;
    } else if (c == '<') {
      while (i < t.size() && t[i] != '>') ++i;
      ++i;
    } else if (c == '%') {
      while (i < t.size() && t[i] != '\n' && t[i] != '\r') ++i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> entry(const std::vector<std::pair<std::string, std::string>>& dict,
                                 std::string_view key) {
  for (const auto& [k, v] : dict)
    if (k == key) return v;
  return std::nullopt;
}

// "N 0 R" alone; its object number.
std::optional<uint64_t> reference(std::string_view v) {
  size_t i = skip_white(v, 0);
  auto n = read_uint(v, i);
  if (!n) return std::nullopt;
  i = skip_white(v, i);
  if (!read_uint(v, i)) return std::nullopt;
  i = skip_white(v, i);
  // Only a bare "N G R" with trailing white space passes; an array or a direct value gives
  // nullopt.
  if (v.substr(i, 1) != "R" || skip_white(v, i + 1) != v.size()) return std::nullopt;
  return n;
}

std::optional<std::string> inflate_all(std::string_view data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  // The buffer starts at four times the input or 1 KiB and doubles whenever inflate fills it.
  out.resize(std::max<size_t>(data.size() * 4, 1024));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    // A buffer error with output room left means the input ran out before the stream ended.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    // A buffer error with no room left only needs a larger buffer, so the loop goes on.
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const size_t produced = z.total_out;
  inflateEnd(&z);
  // Anything short of a complete stream gives nullopt.
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<std::string> deflate_all(std::string_view data) {
  // compressBound gives the worst-case size, so one call always has room.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return std::nullopt;
  out.resize(size);
  return out;
}

using Dictionary = std::vector<std::pair<std::string, std::string>>;

struct StreamObject {
  QdfStream where;
  std::string decoded;
  Dictionary dict;
};

// The content stream object at its offset: where its bytes are and how
// they are stored, its decoded text and its dictionary.
std::optional<StreamObject> read_stream(std::string_view t, const std::vector<uint64_t>& offsets,
                                        uint64_t number) {
  // Offset 0 marks a free or absent object.
  if (number >= offsets.size() || offsets[number] == 0) return std::nullopt;
  auto at = object_header(t, offsets[number], number);
  if (!at || t.substr(*at, 2) != "<<") return std::nullopt;
  auto end = dictionary_end(t, *at);
  if (!end) return std::nullopt;
  auto dict = split_pdf_dictionary(t.substr(*at, *end - *at));
  if (!dict) return std::nullopt;
  size_t i = skip_white(t, *end);
  if (t.substr(i, 6) != "stream") return std::nullopt;
  i += 6;
  // The stream keyword must end with CRLF or LF; a lone CR is refused.
  if (t.substr(i, 2) == "\r\n")
    i += 2;
  else if (t.substr(i, 1) == "\n")
    i += 1;
  else
    return std::nullopt;

  QdfStream s;
  s.data_begin = i;
  // Decode parameters, or any filter but Flate, put the stream out of reach.
  if (entry(*dict, "DecodeParms")) return std::nullopt;
  if (auto filter = entry(*dict, "Filter")) {
    if (*filter != "/FlateDecode") return std::nullopt;
    s.flate = true;
  }
  auto length_value = entry(*dict, "Length");
  if (!length_value) return std::nullopt;
  // /Length must be indirect: its object's number is the byte range write_qdf_file rewrites.
  auto length_object = reference(*length_value);
  if (!length_object || *length_object >= offsets.size() || offsets[*length_object] == 0)
    return std::nullopt;
  auto l = object_header(t, offsets[*length_object], *length_object);
  if (!l) return std::nullopt;
  s.length_begin = *l;
  size_t j = *l;
  auto length = read_uint(t, j);
  // The declared length may not run past the end of the text.
  if (!length || *length > t.size() - s.data_begin) return std::nullopt;
  s.length_end = j;
  s.data_size = static_cast<size_t>(*length);
  const size_t after = skip_white(t, s.data_begin + s.data_size);
  // "endstream" right after the data confirms the length.
  if (t.substr(after, 9) != "endstream") return std::nullopt;

  std::string_view data = t.substr(s.data_begin, s.data_size);
  std::optional<std::string> decoded = s.flate ? inflate_all(data) : std::string(data);
  if (!decoded) return std::nullopt;
  return StreamObject{s, std::move(*decoded), std::move(*dict)};
}

// A dictionary written in place or as a reference to its object.
std::optional<Dictionary> dictionary_value(std::string_view t, const std::vector<uint64_t>& offsets,
                                           std::string_view value) {
  size_t i = skip_white(value, 0);
  // An inline dictionary is split straight from the value; otherwise the referenced object is
  // read.
  if (value.substr(i, 2) == "<<") return split_pdf_dictionary(value);
  auto number = reference(value);
  if (!number || *number >= offsets.size() || offsets[*number] == 0) return std::nullopt;
  auto at = object_header(t, offsets[*number], *number);
  if (!at || t.substr(*at, 2) != "<<") return std::nullopt;
  auto end = dictionary_end(t, *at);
  if (!end) return std::nullopt;
  return split_pdf_dictionary(t.substr(*at, *end - *at));
}

// The named XObjects of a /Resources value; names whose value is no
// reference are left out (drawing them sends the page to the object
// rewrite).
std::map<std::string, uint64_t> xobjects_of(std::string_view t,
                                            const std::vector<uint64_t>& offsets,
                                            const Dictionary& owner) {
  std::map<std::string, uint64_t> out;
  auto resources_value = entry(owner, "Resources");
  if (!resources_value) return out;
  auto resources = dictionary_value(t, offsets, *resources_value);
  if (!resources) return out;
  auto xobject_value = entry(*resources, "XObject");
  if (!xobject_value) return out;
  auto xobjects = dictionary_value(t, offsets, *xobject_value);
  if (!xobjects) return out;
  // Values that are not references are dropped.
  for (const auto& [name, value] : *xobjects)
    if (auto number = reference(value)) out[name] = *number;
  return out;
}

// The object numbers of a /Contents value: one reference or an array of them.
std::optional<std::vector<uint64_t>> content_references(std::string_view v) {
  std::vector<uint64_t> refs;
  size_t i = skip_white(v, 0);
  const bool array = v.substr(i, 1) == "[";
  if (!array) {
    auto r = reference(v);
    if (!r) return std::nullopt;
    return std::vector<uint64_t>{*r};
  }
  ++i;
  while (true) {
    i = skip_white(v, i);
    if (v.substr(i, 1) == "]") break;
    auto n = read_uint(v, i);
    if (!n) return std::nullopt;
    i = skip_white(v, i);
    if (!read_uint(v, i)) return std::nullopt;
    i = skip_white(v, i);
    if (v.substr(i, 1) != "R") return std::nullopt;
    ++i;
    refs.push_back(*n);
  }
  return refs;
}

}  // namespace

std::optional<QdfFile> read_qdf_file(std::string_view t) {
  // "%QDF-1.0" must start within the first 64 bytes; find returns npos, far above 64, when it is
  // missing.
  if (t.substr(0, 5) != "%PDF-" || t.find("%QDF-1.0") > 64) return std::nullopt;
  QdfFile qdf;
  // The cross-reference table: one or more subsections of 20-byte entries.
  const size_t sx = t.rfind("startxref");
  if (sx == std::string_view::npos) return std::nullopt;
  size_t i = skip_white(t, sx + 9);
  auto xref_at = read_uint(t, i);
  if (!xref_at || *xref_at >= t.size() || t.substr(*xref_at, 4) != "xref") return std::nullopt;
  qdf.xref_at = static_cast<size_t>(*xref_at);
  i = skip_white(t, qdf.xref_at + 4);
  while (i < t.size() && t.substr(i, 7) != "trailer") {
    auto first = read_uint(t, i);
    if (!first) return std::nullopt;
    i = skip_white(t, i);
    auto count = read_uint(t, i);
    // No subsection can hold more entries than the file has 20-byte slots, which bounds the resize
    // below.
    if (!count || *count > t.size() / kXrefEntry) return std::nullopt;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\r')) ++i;
    if (t.substr(i, 1) != "\n") return std::nullopt;
    ++i;
    // The offsets grow to the highest object number; gaps stay 0.
    if (*first + *count > qdf.offsets.size()) qdf.offsets.resize(*first + *count, 0);
    for (uint64_t k = 0; k < *count; ++k, i += kXrefEntry) {
      // Fixed columns: a space after the ten-digit offset and after the five-digit generation.
      if (i + kXrefEntry > t.size() || t[i + 10] != ' ' || t[i + 16] != ' ') return std::nullopt;
      size_t p = i;
      auto offset = read_uint(t, p);
      if (!offset || p != i + 10) return std::nullopt;
      const char kind = t[i + 17];
      if (kind != 'n' && kind != 'f') return std::nullopt;
      // Free entries are stored as 0, the same as absent ones.
      qdf.offsets[*first + k] = kind == 'n' ? *offset : 0;
    }
    i = skip_white(t, i);
  }

  // The pages, in order.
  std::map<uint64_t, int> uses;  // content stream object -> how many pages name it
  std::vector<std::vector<uint64_t>> page_streams;
  std::vector<std::map<std::string, uint64_t>> page_xobjects;
  constexpr std::string_view kMarker = "\n%% Page ";
  size_t at = 0;
  // Only markers before the table count, so text after it is never taken for a page.
  while ((at = t.find(kMarker, at)) != std::string_view::npos && at < qdf.xref_at) {
    size_t p = at + kMarker.size();
    auto number = read_uint(t, p);
    // Pages must be numbered 1, 2, 3 with no gap, each marker ending its line.
    if (!number || t.substr(p, 1) != "\n" || *number != page_streams.size() + 1)
      return std::nullopt;
    // Comment lines, then "N 0 obj" and the page dictionary.
    ++p;
    while (t.substr(p, 1) == "%") {
      p = t.find('\n', p);
      if (p == std::string_view::npos) return std::nullopt;
      ++p;
    }
    size_t q = p;
    auto object = read_uint(t, q);
    if (!object) return std::nullopt;
    auto dict_at = object_header(t, p, *object);
    if (!dict_at || t.substr(*dict_at, 2) != "<<") return std::nullopt;
    auto dict_end = dictionary_end(t, *dict_at);
    if (!dict_end) return std::nullopt;
    auto dict = split_pdf_dictionary(t.substr(*dict_at, *dict_end - *dict_at));
    if (!dict) return std::nullopt;
    std::vector<uint64_t> streams;
    // The XObjects are pushed for every page, keeping index k the same in both lists.
    page_xobjects.push_back(xobjects_of(t, qdf.offsets, *dict));
    bool usable = true;
    if (auto contents = entry(*dict, "Contents")) {
      auto refs = content_references(*contents);
      if (refs)
        streams = *refs;
      else
        usable = false;
    }
    // Two entries keep the single-stream branch below from ever taking this page.
    if (!usable) streams = {0, 0};  // never handled
    for (uint64_t s : streams) ++uses[s];
    page_streams.push_back(std::move(streams));
    at = *dict_end;
  }
  if (page_streams.empty()) return std::nullopt;

  // A stream shared by pages is theirs alone when each of them has it as
  // its one content stream (a document printed twice); it is read once.
  std::map<uint64_t, int> single_uses;
  // A page with stream 7 alone and another with 7 alone give uses 2 and single_uses 2, so both
  // pages take it; a third page with [7, 9] makes uses 3 and neither does.
  for (const auto& streams : page_streams)
    if (streams.size() == 1) ++single_uses[streams[0]];
  std::map<uint64_t, std::optional<StreamObject>> read;
  for (size_t k = 0; k < page_streams.size(); ++k) {
    const auto& streams = page_streams[k];
    QdfPage page;
    page.xobjects = std::move(page_xobjects[k]);
    // A page without /Contents has empty content and no stream to write.
    if (streams.empty()) {
      page.content = std::string();
    } else if (streams.size() == 1 && uses[streams[0]] == single_uses[streams[0]]) {
      auto found = read.find(streams[0]);
      if (found == read.end())
        found = read.emplace(streams[0], read_stream(t, qdf.offsets, streams[0])).first;
      // When the stream cannot be read, the page keeps no stream and no content.
      if (found->second) {
        page.stream = found->second->where;
        page.stream_object = streams[0];
        page.shared = uses[streams[0]] > 1;
        // Pages sharing a stream each get a copy; an unshared page takes the decoded text by move.
        if (page.shared)
          page.content = found->second->decoded;
        else
          page.content = std::move(found->second->decoded);
      }
    }
    qdf.pages.push_back(std::move(page));
  }
  return qdf;
}

std::optional<QdfForm> read_qdf_form(std::string_view file, const QdfFile& qdf, uint64_t object) {
  auto s = read_stream(file, qdf.offsets, object);
  // Only a /Subtype /Form stream counts as a form.
  if (!s || entry(s->dict, "Subtype") != "/Form") return std::nullopt;
  return QdfForm{std::move(s->decoded), xobjects_of(file, qdf.offsets, s->dict)};
}

std::optional<std::string> write_qdf_file(std::string_view t, const QdfFile& qdf,
                                          const std::map<size_t, std::string>& contents) {
  struct Edit {
    size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  std::set<uint64_t> streams;  // each stream written once
  for (const auto& [index, content] : contents) {
    // Each edited page must have a writable stream.
    if (index >= qdf.pages.size() || !qdf.pages[index].stream) return std::nullopt;
    // A shared stream can be written through only one page; naming it twice gives nullopt.
    if (!streams.insert(qdf.pages[index].stream_object).second) return std::nullopt;
    const QdfStream& s = *qdf.pages[index].stream;
    // The new content is compressed again only when the stream was Flate.
    std::optional<std::string> stored = s.flate ? deflate_all(content) : std::string(content);
    if (!stored) return std::nullopt;
    const std::string length = std::to_string(stored->size());
    // Two edits per page: the stream bytes and the digits of its length object.
    edits.push_back({s.data_begin, s.data_begin + s.data_size, std::move(*stored)});
    edits.push_back({s.length_begin, s.length_end, length});
  }
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  // Sorted edits must lie before the old table and not overlap.
  for (size_t k = 0; k < edits.size(); ++k)
    if (edits[k].end > qdf.xref_at || (k > 0 && edits[k].begin < edits[k - 1].end))
      return std::nullopt;

  std::string out;
  out.reserve(t.size() + t.size() / 8);
  size_t copied = 0;
  for (const Edit& e : edits) {
    out.append(t.substr(copied, e.begin - copied));
    out += e.text;
    copied = e.end;
  }
  // Everything up to the old table is copied; the table itself is rebuilt below.
  out.append(t.substr(copied, qdf.xref_at - copied));

  // Each object moves by what the edits before it added or took away.
  auto moved = [&](uint64_t offset) {
    int64_t shift = 0;
    for (const Edit& e : edits) {
      if (e.end > offset) break;
      shift += static_cast<int64_t>(e.text.size()) - static_cast<int64_t>(e.end - e.begin);
    }
    return static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
  };
  // Offsets come in ascending order in a QDF file; walk the edits along.
  std::vector<std::pair<uint64_t, size_t>> order;
  for (size_t n = 0; n < qdf.offsets.size(); ++n)
    if (qdf.offsets[n] != 0) order.push_back({qdf.offsets[n], n});
  // Objects are sorted by offset so the edits are walked only once.
  std::sort(order.begin(), order.end());
  std::vector<uint64_t> offsets(qdf.offsets.size(), 0);
  {
    size_t k = 0;
    int64_t shift = 0;
    for (const auto& [offset, n] : order) {
      // Edits ending at or before the object's offset lie wholly before it.
      while (k < edits.size() && edits[k].end <= offset) {
        shift += static_cast<int64_t>(edits[k].text.size()) -
                 static_cast<int64_t>(edits[k].end - edits[k].begin);
        ++k;
      }
      offsets[n] = static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
    }
  }
  // The table moves by every edit, since all edits end before it.
  const uint64_t new_xref = moved(qdf.xref_at);

  // The table again, as one subsection, then the old trailer dictionary.
  const size_t trailer = t.find("trailer", qdf.xref_at);
  const size_t startxref = t.rfind("startxref");
  // The trailer must come after the old table and before the last startxref.
  if (trailer == std::string_view::npos || startxref < trailer) return std::nullopt;
  // One subsection from object 0 covering every number in the old table.
  out += "xref\n0 " + std::to_string(offsets.size()) + "\n";
  char line[32];
  for (size_t n = 0; n < offsets.size(); ++n) {
    // Entry 0 is free with generation 65535; other absent objects are free with generation 0, and
    // every object in use is written with generation 0.
    if (n == 0 || offsets[n] == 0)
      std::snprintf(line, sizeof line, "%010llu %05d f \n", 0ULL, n == 0 ? 65535 : 0);
    else
      std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offsets[n]));
    out += line;
  }
  // The old trailer dictionary is copied unchanged; the table keeps the same count of entries.
  out.append(t.substr(trailer, startxref - trailer));
  // startxref now points at the moved table.
  out += "startxref\n" + std::to_string(new_xref) + "\n%%EOF\n";
  return out;
}

}  // namespace engine
