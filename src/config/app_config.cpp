/*
 * Reads and writes config.txt through two key tables, one for AppConfig and one for the persisted
 * OutputOptions. Each key names a field through a member pointer held in a rule variant; apply
 * turns a value text into the field by that rule, and format turns the field back into text.
 * load_config starts from the defaults, applies each valid "key=value" line, and hands keys absent
 * from the AppConfig table to set_output_option. config_file_text writes the AppConfig keys and
 * then the option pairs in table order, so a saved file reads back to the same values.
 */
#include "config/app_config.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <variant>

#include "config/text_lines.h"
#include "platform/file_ops.h"
#include "platform/user_dirs.h"
#include "util/data_folder.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace config {
namespace {

// An infinite limit never clamps, since parse_real refuses any non-finite value.
constexpr float kNoLimit = std::numeric_limits<float>::infinity();

// One descriptor per persisted key. A record type R is AppConfig or
// OutputOptions; both files share the value rules below.
template <typename R>
struct ByteRule {
  // With max 255 a byte can never exceed the clamp, so 255 means no upper limit.
  uint8_t R::*field;
  uint8_t bad;  // value for a text that does not read
  uint8_t max;  // clamp; 255 = none
};
template <typename R>
struct CountRule {
  // Clamped from below only: split_n read as "0" becomes 1.
  uint32_t R::*field;
  uint32_t bad;
  uint32_t min;
};
template <typename R>
struct RealRule {
  // A text that does not read gives bad, which is still clamped: wm_size "abc" gives 60, "2" gives
  // 6, "500" gives 300.
  float R::*field;
  float bad;
  float lo;
  float hi;
};
template <typename R>
using Rule = std::variant<std::string R::*, bool R::*, ByteRule<R>, CountRule<R>, RealRule<R>,
                          std::vector<uint16_t> R::*>;
template <typename R>
struct Key {
  // Compared whole and case-sensitively against the text before the first '='.
  std::string_view name;
  Rule<R> rule;
};

using O = OutputOptions;
using A = AppConfig;

// The order is the file order.
const Key<O> kOptionKeys[] = {
    {"wm_text", &O::wm_text},
    {"wm_size", RealRule<O>{&O::wm_size, 60, 6, 300}},
    {"wm_angle", RealRule<O>{&O::wm_angle, 45, -kNoLimit, kNoLimit}},
    {"wm_alpha", RealRule<O>{&O::wm_alpha, 20, 1, 100}},
    {"wm_red", &O::wm_red},
    {"wm_tile", &O::wm_tile},
    {"num_fmt", &O::num_fmt},
    {"num_pos", ByteRule<O>{&O::num_pos, 1, 255}},
    {"num_top", &O::num_top},
    {"stamp", &O::stamp},
    // The bad value 35 lies above the lower limit, so clamping it changes nothing.
    {"stamp_mm", RealRule<O>{&O::stamp_mm, 35, 1, kNoLimit}},
    {"stamp_x", RealRule<O>{&O::stamp_x, 20, -kNoLimit, kNoLimit}},
    {"stamp_y", RealRule<O>{&O::stamp_y, 25, -kNoLimit, kNoLimit}},
    {"stamp_last", &O::stamp_last},
    {"paper", &O::paper},
    {"crop_l", RealRule<O>{&O::crop_l, 0, -kNoLimit, kNoLimit}},
    {"crop_t", RealRule<O>{&O::crop_t, 0, -kNoLimit, kNoLimit}},
    {"crop_w", RealRule<O>{&O::crop_w, 100, -kNoLimit, kNoLimit}},
    {"crop_h", RealRule<O>{&O::crop_h, 60, -kNoLimit, kNoLimit}},
    {"size", ByteRule<O>{&O::size, 0, 255}},
    {"nup", ByteRule<O>{&O::nup, 1, 255}},
    {"orient", ByteRule<O>{&O::orient, 0, 2}},
    {"wm_on", &O::wm_on},
    {"num_on", &O::num_on},
    {"stamp_on", &O::stamp_on},
    {"paper_on", &O::paper_on},
    {"crop_on", &O::crop_on},
    {"gray", &O::gray},
    {"nobg", &O::nobg},
    {"hf_on", &O::hf_on},
    {"head", &O::head},
    {"foot", &O::foot},
    {"head_pos", ByteRule<O>{&O::head_pos, 0, 255}},
    {"foot_pos", ByteRule<O>{&O::foot_pos, 2, 255}},
    {"hf_size", RealRule<O>{&O::hf_size, 9, 5, 30}},
};
// Ties the table to the 35 option lines and 54 file lines the header states.
static_assert(std::size(kOptionKeys) == 35);

const Key<A> kConfigKeys[] = {
    {"dir", &A::dir},
    {"rule", &A::rule},
    {"after", ByteRule<A>{&A::after, 1, 255}},
    {"quick_opts", &A::quick_opts},
    {"quick_show", &A::quick_show},
    {"theme", ByteRule<A>{&A::theme, 3, 255}},
    {"sheets", ByteRule<A>{&A::sheets, 0, 255}},
    {"fit_wide", &A::fit_wide},
    {"marks", &A::marks},
    {"split", ByteRule<A>{&A::split, 0, 255}},
    {"split_n", CountRule<A>{&A::split_n, 1, 1}},
    {"split_ranges", &A::split_ranges},
    {"watch_on", &A::watch_on},
    {"watch_in", &A::watch_in},
    {"watch_out", &A::watch_out},
    {"watch_opts", &A::watch_opts},
    {"watch_orient", ByteRule<A>{&A::watch_orient, 0, 2}},
    {"menu", &A::menu},
    {"base_off", &A::base_off},
};
// Together with the 35 options this gives the 54 lines of config.txt.
static_assert(std::size(kConfigKeys) == 19);

template <typename T>
std::string decimal(T value) {
  // 24 bytes hold any 64-bit integer in decimal, so to_chars cannot run out of room and r.ptr
  // marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Splits on commas, trims each piece and keeps only those reading as 0..65535: "19161, x,19162,"
// gives 19161 and 19162, and empty text gives an empty list.
std::vector<uint16_t> parse_port_list(std::string_view text) {
  std::vector<uint16_t> ports;
  size_t pos = 0;
  for (;;) {
    size_t comma = text.find(',', pos);
    std::string_view piece = util::trim_white_space(
        text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
    uint64_t port = 0;
    // A bad piece is dropped alone rather than emptying the whole list.
    if (parse_unsigned(piece, 65535, port)) ports.push_back(static_cast<uint16_t>(port));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return ports;
}

template <typename R>
void apply(R& record, const Rule<R>& rule, std::string_view value) {
  struct Visitor {
    R& record;
    std::string_view value;
    void operator()(std::string R::*field) { record.*field = std::string(value); }
    // Only the exact text "1" is true; "true" or " 1" read as false.
    void operator()(bool R::*field) { record.*field = value == "1"; }
    void operator()(const ByteRule<R>& r) {
      uint64_t n = 0;
      // A text over 255 or not a number gives r.bad before the clamp: orient "7" becomes 2, "300"
      // becomes 0.
      uint8_t v = parse_unsigned(value, 255, n) ? static_cast<uint8_t>(n) : r.bad;
      record.*r.field = v > r.max ? r.max : v;
    }
    void operator()(const CountRule<R>& r) {
      uint64_t n = 0;
      uint32_t v = parse_unsigned(value, UINT32_MAX, n) ? static_cast<uint32_t>(n) : r.bad;
      record.*r.field = v < r.min ? r.min : v;
    }
    void operator()(const RealRule<R>& r) {
      float v = r.bad;
      if (!parse_real(value, v)) v = r.bad;
      // -0 passes both comparisons unchanged and is kept.
      if (v < r.lo) v = r.lo;
      if (v > r.hi) v = r.hi;
      record.*r.field = v;
    }
    void operator()(std::vector<uint16_t> R::*field) { record.*field = parse_port_list(value); }
  };
  std::visit(Visitor{record, value}, rule);
}

template <typename R>
std::string format(const R& record, const Rule<R>& rule) {
  struct Visitor {
    const R& record;
    std::string operator()(std::string R::*field) { return record.*field; }
    std::string operator()(bool R::*field) { return record.*field ? "1" : "0"; }
    // Widening to unsigned makes to_chars print the number instead of treating the byte as a
    // character.
    std::string operator()(const ByteRule<R>& r) { return decimal(unsigned{record.*r.field}); }
    std::string operator()(const CountRule<R>& r) { return decimal(record.*r.field); }
    std::string operator()(const RealRule<R>& r) { return format_real(record.*r.field); }
    std::string operator()(std::vector<uint16_t> R::*field) {
      std::string out;
      for (uint16_t port : record.*field) {
        // Ports are joined with bare commas, the form parse_port_list reads back.
        if (!out.empty()) out += ',';
        out += decimal(unsigned{port});
      }
      return out;
    }
  };
  return std::visit(Visitor{record}, rule);
}

// Syntax: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
// Returns the decimal order of magnitude of the first non-zero digit (for
// telling an underflow from an overflow) through `order`.
bool real_syntax(std::string_view s, long long& order) {
  // Example "0.05e3": no integer digit is non-zero, the 5 sits second after the point so
  // first_nonzero is -2, and the exponent 3 gives order 1.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  auto is_digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  long long first_nonzero = 0;  // the first non-zero digit stands for 10^first_nonzero
  bool seen_nonzero = false;
  long long int_digits = 0;  // integer digits from the first non-zero one on
  size_t start = i;
  while (is_digit(i)) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++i;
  }
  size_t int_end = i;
  size_t frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_start = i;
    while (is_digit(i)) {
      if (!seen_nonzero && s[i] != '0') {
        seen_nonzero = true;
        // The first fraction digit stands for 10^-1, the second for 10^-2, and so on.
        first_nonzero = -static_cast<long long>(i - frac_start) - 1;
      }
      ++i;
    }
    frac_len = i - frac_start;
  }
  // Rejects texts with no digit before the exponent, such as ".", "-" or "e5", and also "inf" and
  // "nan".
  if (int_end == start && frac_len == 0) return false;
  // For "123" the 1 stands for 10^2, so integer digits replace any fraction position.
  if (int_digits > 0) first_nonzero = int_digits - 1;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // "1e" and "1e+" lack exponent digits and fail.
    if (!is_digit(i)) return false;
    while (is_digit(i)) {
      // Growth stops past a billion, so a long exponent cannot overflow long long yet still reads
      // as far beyond float range.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  // Trailing text such as a blank or an "f" suffix fails the whole value.
  if (i != s.size()) return false;
  // An all-zero value keeps first_nonzero at 0, so its order is just the exponent.
  order = first_nonzero + exponent;
  return true;
}

MenuProbe& menu_probe_hook() {
  // Built on first use, so the hook exists before set_menu_probe or load_config touches it.
  static MenuProbe hook;
  return hook;
}

std::filesystem::path config_path() { return util::data_folder().path / "config.txt"; }

// Settings that name a file or folder: a NUL can never be part of a path, so
// such a value is invalid and the key keeps its default.
bool is_path_key(std::string_view key) {
  return key == "dir" || key == "watch_in" || key == "watch_out" || key == "paper" ||
         key == "stamp";
}

}  // namespace

bool parse_unsigned(std::string_view text, uint64_t max_value, uint64_t& out) {
  // After one "+" the text must start with a digit, so "-1", " 1" and "++1" fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  uint64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and fit: with max 255, "255" reads and "256" or "25x" fail; a
  // uint64 overflow fails through r.ec.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > max_value) return false;
  out = value;
  return true;
}

bool parse_real(std::string_view text, float& out) {
  long long order = 0;
  // The syntax check runs first, so from_chars never sees forms it would accept but this format
  // refuses, such as "inf" or hexadecimal.
  if (!real_syntax(text, order)) return false;
  // The sign is read before the "+" is stripped so an underflow keeps it.
  bool negative = text.front() == '-';
  // from_chars takes a "-" but no "+".
  if (text.front() == '+') text.remove_prefix(1);
  float value = 0;
  auto r =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a float rounds to zero; too large is a bad value.
    if (order >= 0) return false;
    out = negative ? -0.0f : 0.0f;
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::string format_real(float value) {
  char buf[128];
  // 128 bytes hold the longest fixed form of any finite float, from the largest value to the
  // smallest subnormal.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string flatten_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

void set_menu_probe(MenuProbe probe) { menu_probe_hook() = std::move(probe); }

OutputOptions default_output_options() { return OutputOptions{}; }

AppConfig default_app_config() {
  AppConfig config;
  // Only the save folder differs from the struct's own defaults.
  config.dir = platform::documents_folder().native();
  return config;
}

void set_output_option(OutputOptions& options, std::string_view key, std::string_view value) {
  // A path value holding a NUL is refused before the table lookup, so the option keeps its current
  // value.
  if (is_path_key(key) && value.find('\0') != std::string_view::npos) return;
  for (const auto& k : kOptionKeys) {
    if (k.name == key) {
      apply(options, k.rule, value);
      return;
    }
  }
}

std::vector<std::pair<std::string, std::string>> output_option_pairs(const OutputOptions& options) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(std::size(kOptionKeys));
  for (const auto& k : kOptionKeys)
    pairs.emplace_back(std::string(k.name), format(options, k.rule));
  return pairs;
}

AppConfig load_config(const MenuProbe& menu_probe) {
  AppConfig config = default_app_config();
  const std::string text = read_settings_text(config_path());
  bool saw_menu = false;
  for (std::string_view line : split_file_lines(text)) {
    // One damaged line (a hand edit, a cut inside a character) must not turn
    // every other setting into its default, which the window would then
    // write back at exit.
    if (!util::is_valid_utf8(line)) continue;
    size_t eq = line.find('=');
    // A line without '=' is skipped; a value may itself hold further '=' signs, since only the
    // first one splits.
    if (eq == std::string_view::npos) continue;
    // The key is not trimmed, so " dir=x" matches no key.
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    bool known = false;
    if (is_path_key(key) && value.find('\0') != std::string_view::npos) continue;
    for (const auto& k : kConfigKeys) {
      if (k.name == key) {
        // A key met on several lines ends with the value of the last one.
        apply(config, k.rule, value);
        known = true;
        break;
      }
    }
    // Any menu line, even one with a bad value, counts as present and keeps the probe from
    // running.
    if (key == "menu") saw_menu = true;
    // Keys absent from the AppConfig table are tried as output options; a key in neither table is
    // ignored.
    if (!known) set_output_option(config.options, key, value);
  }
  if (!saw_menu) {
    // A probe passed in wins over the installed hook; with neither, menu stays false.
    const MenuProbe& probe = menu_probe ? menu_probe : menu_probe_hook();
    config.menu = probe ? probe() : false;
  }
  return config;
}

std::string config_file_text(const AppConfig& config) {
  std::string text;
  auto add = [&](std::string_view key, std::string_view value) {
    text += key;
    text += '=';
    text += flatten_line_breaks(value);
    text += '\n';
  };
  // Values are flattened so each key stays on its own line and the file reads back line for line.
  for (const auto& k : kConfigKeys) add(k.name, format(config, k.rule));
  for (const auto& [key, value] : output_option_pairs(config.options)) add(key, value);
  return text;
}

void save_config(const AppConfig& config) {
  auto folder = util::data_folder();
  // When the data folder cannot be had nothing is written, and the result of the replace is
  // discarded too.
  if (folder.outcome) return;
  (void)platform::replace_file_whole(folder.path / "config.txt", config_file_text(config));
}

}  // namespace config
