/*
 * Reads PDF objects straight from a file's bytes, without cross-reference tables. The constructor
 * scans once: it records each "N G obj" body offset in plain_, keeps object streams as Containers,
 * and takes the root from the latest trailer or cross-reference stream naming /Root. object() then
 * parses a body on demand with the recursive parser below, trying plain_ first and only then
 * opening object streams one at a time, newest first, until the number turns up. Values keep their
 * structure but not all content: strings carry no text and names keep their bytes as written.
 */
#include "pdfium/pdf_objects.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pdfium {
namespace {

// Each array or dictionary level adds one to the depth, and the whole value fails once a nested
// item would sit deeper than this.
constexpr int kMaxNesting = 64;
// An object stream larger than this once inflated is not opened: the check
// must stay cheap, and no sound file packs its objects that densely.
constexpr size_t kMaxInflatedBytes = size_t{64} << 20;

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
// strchr also matches the string's own terminator, so '\0' is excluded here; it counts as white
// space instead.
bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A token ends at the end of the text, at white space or at a delimiter, so "trueish" is not true
// and "Rx" does not close a reference.
bool ends_token(std::string_view s, size_t at) {
  return at >= s.size() || is_white(s[at]) || is_delimiter(s[at]);
}

// Comments run to the end of their line and count as white space, so "% note\n 5" leaves pos at
// the 5.
void skip_white(std::string_view s, size_t& pos) {
  while (pos < s.size()) {
    if (is_white(s[pos])) {
      ++pos;
    } else if (s[pos] == '%') {
      while (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
}

// Digits at pos as a number; nullopt when there are none or too many.
std::optional<uint64_t> read_unsigned(std::string_view s, size_t& pos) {
  size_t start = pos;
  uint64_t value = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    // A 13th digit fails instead of overflowing, since 12 digits stay far inside uint64_t; pos is
    // then left inside the digits.
    if (pos - start >= 12) return std::nullopt;
    value = value * 10 + uint64_t(s[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

std::optional<PdfValue> parse_at(std::string_view s, size_t& pos, int depth);

std::optional<PdfValue> parse_number_or_reference(std::string_view s, size_t& pos) {
  size_t start = pos;
  if (s[pos] == '+' || s[pos] == '-') ++pos;
  bool integer = true;
  while (pos < s.size() && (is_digit(s[pos]) || s[pos] == '.')) {
    if (s[pos] == '.') integer = false;
    ++pos;
  }
  PdfValue v;
  v.kind = PdfValue::Kind::kNumber;
  v.number = std::strtod(std::string(s.substr(start, pos - start)).c_str(), nullptr);
  // Signed or fractional numbers stay plain numbers; only an unsigned integer can begin a
  // reference.
  if (!integer || s[start] == '-' || s[start] == '+') return v;
  // "12 0 R": two unsigned integers and R make one reference.
  size_t look = pos;
  skip_white(s, look);
  // "12 0 R" becomes a reference to 12, while "12 0" or "12 0 Rx" keep pos just after "12", so the
  // 0 is read as the next value.
  if (look == pos) return v;
  const std::optional<uint64_t> generation = read_unsigned(s, look);
  if (!generation) return v;
  const size_t before_r = look;
  skip_white(s, look);
  if (look == before_r || look >= s.size() || s[look] != 'R' || !ends_token(s, look + 1)) return v;
  // An object number too large for uint32_t fails the whole value rather than wrapping.
  if (v.number > double(UINT32_MAX)) return std::nullopt;
  v.kind = PdfValue::Kind::kReference;
  v.object_number = uint32_t(v.number);
  pos = look + 1;
  return v;
}

std::optional<PdfValue> parse_name(std::string_view s, size_t& pos) {
  PdfValue v;
  v.kind = PdfValue::Kind::kName;
  // The name's bytes are kept as written, "#" escapes undecoded; a bare "/" gives an empty name.
  size_t start = ++pos;
  while (!ends_token(s, pos)) ++pos;
  v.name = std::string(s.substr(start, pos - start));
  return v;
}

std::optional<PdfValue> parse_literal_string(std::string_view s, size_t& pos) {
  // Parentheses must balance, and a backslash skips the next byte, so "\)" does not close the
  // string; the text is not kept, and an unclosed string fails.
  int open = 0;
  for (; pos < s.size(); ++pos) {
    if (s[pos] == '\\') {
      ++pos;
    } else if (s[pos] == '(') {
      ++open;
    } else if (s[pos] == ')' && --open == 0) {
      ++pos;
      PdfValue v;
      v.kind = PdfValue::Kind::kString;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<PdfValue> parse_dictionary(std::string_view s, size_t& pos, int depth) {
  // Keys must be names; a repeated key keeps both entries, and find returns the first.
  pos += 2;
  PdfValue dict;
  dict.kind = PdfValue::Kind::kDictionary;
  for (;;) {
    skip_white(s, pos);
    if (pos + 1 < s.size() && s[pos] == '>' && s[pos + 1] == '>') {
      pos += 2;
      return dict;
    }
    if (pos >= s.size() || s[pos] != '/') return std::nullopt;
    std::string key = parse_name(s, pos)->name;
    std::optional<PdfValue> value = parse_at(s, pos, depth + 1);
    if (!value) return std::nullopt;
    dict.entries.emplace_back(std::move(key), std::move(*value));
  }
}

std::optional<PdfValue> parse_array(std::string_view s, size_t& pos, int depth) {
  ++pos;
  PdfValue array;
  array.kind = PdfValue::Kind::kArray;
  for (;;) {
    skip_white(s, pos);
    if (pos < s.size() && s[pos] == ']') {
      ++pos;
      return array;
    }
    std::optional<PdfValue> item = parse_at(s, pos, depth + 1);
    if (!item) return std::nullopt;
    array.items.push_back(std::move(*item));
  }
}

std::optional<PdfValue> parse_at(std::string_view s, size_t& pos, int depth) {
  if (depth > kMaxNesting) return std::nullopt;
  skip_white(s, pos);
  if (pos >= s.size()) return std::nullopt;
  const char c = s[pos];
  if (c == '/') return parse_name(s, pos);
  if (c == '(') return parse_literal_string(s, pos);
  if (c == '[') return parse_array(s, pos, depth);
  if (c == '<') {
    if (pos + 1 < s.size() && s[pos + 1] == '<') return parse_dictionary(s, pos, depth);
    // A hex string runs to the first '>'; its digits are neither checked nor kept.
    const size_t close = s.find('>', pos);
    if (close == std::string_view::npos) return std::nullopt;
    pos = close + 1;
    PdfValue v;
    v.kind = PdfValue::Kind::kString;
    return v;
  }
  if (is_digit(c) || c == '+' || c == '-' || c == '.') return parse_number_or_reference(s, pos);
  // Any other word, such as a stray "R" or "endobj", fails the value.
  for (std::string_view word : {"true", "false", "null"}) {
    if (s.substr(pos, word.size()) == word && ends_token(s, pos + word.size())) {
      pos += word.size();
      PdfValue v;
      v.kind = word == "null" ? PdfValue::Kind::kNull : PdfValue::Kind::kBool;
      return v;
    }
  }
  return std::nullopt;
}

bool has_type(const PdfValue& dict, std::string_view type) {
  const PdfValue* t = dict.find("Type");
  return t && t->is(PdfValue::Kind::kName) && t->name == type;
}

// Inflates all of `data` it can; a damaged tail keeps what came before it,
// as PDFium keeps it. False when nothing came out or the result is too big.
bool inflate_all(std::string_view data, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // zlib's input count is a uInt, so at most UINT32_MAX bytes are offered.
  z.avail_in = uInt(std::min<size_t>(data.size(), UINT32_MAX));
  char chunk[1 << 16];
  int rc = Z_OK;
  // Stream end or a data error stops the loop, and out keeps everything inflated before it.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    // Passing the cap is turned into an error so the loop stops, and the return then reports
    // failure.
    if (out.size() > kMaxInflatedBytes) rc = Z_MEM_ERROR;
    // No input left with Z_BUF_ERROR means the data ended mid-stream: a truncated stream keeps its
    // output.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return !out.empty() && out.size() <= kMaxInflatedBytes;
}

}  // namespace

// Linear search in written order, so a key given twice reads as its first value.
const PdfValue* PdfValue::find(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

std::optional<PdfValue> parse_pdf_value(std::string_view text) {
  size_t pos = 0;
  return parse_at(text, pos, 0);
}

// data points into the file; text is filled only when the stream is opened, and compressed_
// offsets index into text.
struct PdfObjectReader::Container {
  PdfValue dict;
  std::string_view data;  // the stream's bytes as written
  std::string text;       // inflated, once opened
};

PdfObjectReader::PdfObjectReader(std::string_view file) : file_(file) { scan(); }

PdfObjectReader::~PdfObjectReader() = default;

void PdfObjectReader::scan() {
  // Trailers and cross-reference streams by file position; the last one
  // naming /Root names the current catalog.
  std::vector<std::pair<size_t, PdfValue>> trailers;
  std::optional<uint32_t> last_catalog;
  const std::string_view s = file_;
  size_t at = 0;
  // Each "obj" preceded by white space and ending its token is a candidate; "endobj" fails because
  // 'd' precedes its "obj".
  while ((at = s.find("obj", at)) != std::string_view::npos) {
    const size_t body = at + 3;
    at = body;
    if (at < 4 || !is_white(s[body - 4]) || !ends_token(s, body)) continue;
    // Back over "<number> <generation> ".
    size_t p = body - 4;
    while (p > 0 && is_white(s[p - 1])) --p;
    const size_t generation_end = p;
    while (p > 0 && is_digit(s[p - 1])) --p;
    if (p == generation_end) continue;
    const size_t generation_start = p;
    while (p > 0 && is_white(s[p - 1])) --p;
    if (p == generation_start) continue;
    const size_t number_end = p;
    while (p > 0 && is_digit(s[p - 1])) --p;
    // For "12 0 obj" the walk back finds generation "0", then number "12"; a number of more than
    // ten digits is not a header.
    if (p == number_end || number_end - p > 10) continue;
    // The number must start its token, so "x12 0 obj" is skipped.
    if (p > 0 && !is_white(s[p - 1]) && !is_delimiter(s[p - 1])) continue;
    size_t digits = p;
    const std::optional<uint64_t> number = read_unsigned(s, digits);
    if (!number || *number > UINT32_MAX) continue;
    // Recorded before the body is parsed, and a later header overwrites an earlier one: the last
    // definition wins even when its body is damaged, and object() then reports it unreadable.
    plain_[uint32_t(*number)] = body;

    size_t pos = body;
    std::optional<PdfValue> value = parse_at(s, pos, 0);
    if (!value) continue;
    // After a parsed value the search resumes past it, so "obj" inside the value is not taken as a
    // header; after a failed parse it resumes just past "obj".
    at = pos;
    if (!value->is(PdfValue::Kind::kDictionary)) continue;
    if (has_type(*value, "Catalog")) last_catalog = uint32_t(*number);
    size_t after = pos;
    skip_white(s, after);
    if (s.substr(after, 6) != "stream") continue;
    size_t data = after + 6;
    if (data < s.size() && s[data] == '\r') ++data;
    if (data < s.size() && s[data] == '\n') ++data;
    // The stated length when "endstream" follows it, else the next "endstream".
    size_t end = std::string_view::npos;
    const PdfValue* length = value->find("Length");
    // A /Length given by reference is not a number here, so such streams always use the search.
    if (length && length->is(PdfValue::Kind::kNumber) && length->number >= 0 &&
        length->number <= double(s.size() - data)) {
      size_t check = data + size_t(length->number);
      skip_white(s, check);
      if (s.substr(check, 9) == "endstream") end = data + size_t(length->number);
    }
    if (end == std::string_view::npos) end = std::min(s.find("endstream", data), s.size());
    if (has_type(*value, "ObjStm")) {
      auto c = std::make_unique<Container>();
      c->dict = *value;
      c->data = s.substr(data, end - data);
      containers_.push_back(std::move(c));
    } else if (has_type(*value, "XRef")) {
      trailers.emplace_back(body, std::move(*value));
    }
    // Jumping past the stream data keeps "obj" in its binary bytes from being read as a header;
    // with no "endstream" the scan ends here.
    at = end;
  }
  for (size_t t = s.find("trailer"); t != std::string_view::npos; t = s.find("trailer", t + 7)) {
    size_t pos = t + 7;
    std::optional<PdfValue> dict = parse_at(s, pos, 0);
    if (dict && dict->is(PdfValue::Kind::kDictionary)) trailers.emplace_back(t, std::move(*dict));
  }
  // Latest position first, so with trailers at 900 and 5000 the one at 5000 is checked first and
  // the newest update's /Root wins.
  std::stable_sort(trailers.begin(), trailers.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [where, dict] : trailers) {
    const PdfValue* r = dict.find("Root");
    if (r && r->is(PdfValue::Kind::kReference)) {
      root_ = r->object_number;
      return;
    }
  }
  // With no trailer naming /Root, the last /Type /Catalog object in file order stands in, or
  // nullopt.
  root_ = last_catalog;
}

bool PdfObjectReader::open_next_container() {
  if (containers_opened_ >= containers_.size()) return false;
  // Returns false only once every container is open; a container that fails to open still returns
  // true, so the caller moves on to the next.
  const size_t index = containers_.size() - 1 - containers_opened_++;
  Container& c = *containers_[index];
  const PdfValue* filter = c.dict.find("Filter");
  if (filter && filter->is(PdfValue::Kind::kArray) && filter->items.size() == 1)
    filter = &filter->items.front();
  const PdfValue* parms = c.dict.find("DecodeParms");
  // Only unfiltered streams or FlateDecode without a predictor are opened; any other filter leaves
  // opened false.
  const bool plain_flate = filter && filter->is(PdfValue::Kind::kName) &&
                           filter->name == "FlateDecode" &&
                           (!parms || parms->is(PdfValue::Kind::kNull) ||
                            (parms->is(PdfValue::Kind::kDictionary) && !parms->find("Predictor")));
  bool opened = false;
  if (!filter) {
    c.text = std::string(c.data);
    opened = true;
  } else if (plain_flate) {
    opened = inflate_all(c.data, c.text);
  }
  const PdfValue* n = c.dict.find("N");
  const PdfValue* first = c.dict.find("First");
  if (!opened || !n || !first || !n->is(PdfValue::Kind::kNumber) ||
      !first->is(PdfValue::Kind::kNumber) || first->number < 0 || first->number > c.text.size()) {
    container_failed_ = true;
    // container_failed_ turns every later miss into kUnreadable rather than kMissing, since the
    // object may sit in this container.
    return true;
  }
  size_t pos = 0;
  // The header offsets are relative to First: with First 40 and offset 15 the object starts at 55.
  // A bad pair stops the header but keeps the pairs already read.
  for (double i = 0; i < n->number; ++i) {
    skip_white(c.text, pos);
    const std::optional<uint64_t> number = read_unsigned(c.text, pos);
    skip_white(c.text, pos);
    const std::optional<uint64_t> offset = read_unsigned(c.text, pos);
    if (!number || !offset || *number > UINT32_MAX) {
      container_failed_ = true;
      break;
    }
    // Containers open from the last one back: a later definition stays.
    compressed_.emplace(uint32_t(*number),
                        std::make_pair(index, size_t(first->number) + size_t(*offset)));
  }
  return true;
}

PdfObjectReader::Lookup PdfObjectReader::object(uint32_t number, PdfValue& out) {
  std::optional<PdfValue> value;
  // A plain definition is used even when an object stream also lists the number.
  if (auto it = plain_.find(number); it != plain_.end()) {
    size_t pos = it->second;
    value = parse_at(file_, pos, 0);
  } else {
    auto found = compressed_.find(number);
    while (found == compressed_.end() && open_next_container()) found = compressed_.find(number);
    if (found == compressed_.end())
      return container_failed_ ? Lookup::kUnreadable : Lookup::kMissing;
    const std::string& text = containers_[found->second.first]->text;
    size_t pos = found->second.second;
    // An offset past the text leaves value empty, which is reported as unreadable.
    if (pos < text.size()) value = parse_at(text, pos, 0);
  }
  if (!value) return Lookup::kUnreadable;
  out = std::move(*value);
  return Lookup::kFound;
}

PdfValue PdfObjectReader::resolve(const PdfValue& value, bool& unreadable) {
  // One step only: when the referenced object's body is itself a reference, that reference is
  // returned.
  if (!value.is(PdfValue::Kind::kReference)) return value;
  PdfValue out;
  // A missing object leaves out as a null value without setting unreadable.
  if (object(value.object_number, out) == Lookup::kUnreadable) unreadable = true;
  return out;
}

}  // namespace pdfium
