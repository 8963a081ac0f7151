/*
 * Reads and writes presets.txt, one quick-save set per line. load_quick_sets splits each readable
 * line into port, name, folder, rule and key=value options. quick_sets_file_text writes the same
 * layout and blanks CR, LF and TAB so that a field never breaks a line or shifts a column.
 * save_quick_sets appends the old file's unreadable lines after the new text. It judges them with
 * the same readable_set_line test as the reader, so reading and saving agree on which lines are
 * sets.
 */
#include "config/quick_sets.h"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "config/app_config.h"
#include "config/text_lines.h"
#include "platform/file_ops.h"
#include "util/data_folder.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace config {
namespace {

// Replaces each character one for one, so "a\tb" becomes "a b" with the same length.
std::string one_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

// Every separator splits, so empty fields survive: "8\t\tx" gives "8", "", "x". Text without a
// separator, an empty line included, gives one part.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(sep, pos);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

// A line that cannot be a set: bad bytes (a hand edit, a cut inside a
// character), too few fields or no port. Only that line is skipped.
bool readable_set_line(std::string_view line, std::vector<std::string_view>& fields,
                       uint64_t& port) {
  if (!util::is_valid_utf8(line)) return false;
  fields = split(line, '\t');
  // At least four fields because port, name, folder and rule are read as indexes 0 to 3; the port
  // is parsed with 65535 as its limit, so it fits uint16_t.
  return fields.size() >= 4 && parse_unsigned(fields[0], 65535, port);
}

std::filesystem::path presets_path() { return util::data_folder().path / "presets.txt"; }

}  // namespace

std::vector<QuickSet> load_quick_sets() {
  std::vector<QuickSet> sets;
  const std::string text = read_settings_text(presets_path());
  for (std::string_view line : split_file_lines(text)) {
    std::vector<std::string_view> fields;
    uint64_t port = 0;
    if (!readable_set_line(line, fields, port)) continue;
    QuickSet set;
    set.port = static_cast<uint16_t>(port);
    set.name = fields[1];
    // A folder holding a NUL can never be made: the set has no folder then,
    // and its jobs fail with a message instead of landing somewhere else.
    if (fields[2].find('\0') == std::string_view::npos) set.folder = fields[2];
    set.rule = fields[3];
    // Options start at field 4. A field without '=' is skipped, and only the first '=' splits, so
    // a value may itself hold '='.
    for (size_t i = 4; i < fields.size(); ++i) {
      size_t eq = fields[i].find('=');
      if (eq == std::string_view::npos) continue;
      set_output_option(set.options, fields[i].substr(0, eq), fields[i].substr(eq + 1));
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

std::string quick_sets_file_text(const std::vector<QuickSet>& sets) {
  std::string text;
  for (const QuickSet& set : sets) {
    text += std::to_string(set.port);
    for (const std::string* field : {&set.name, &set.folder, &set.rule}) {
      text += '\t';
      text += one_field(*field);
    }
    for (const auto& [key, value] : output_option_pairs(set.options)) {
      text += '\t';
      text += key;
      text += '=';
      text += one_field(value);
    }
    text += '\n';
  }
  return text;
}

void save_quick_sets(const std::vector<QuickSet>& sets) {
  auto folder = util::data_folder();
  if (folder.outcome) return;
  std::string text = quick_sets_file_text(sets);
  // Lines nobody could read were never shown, so nobody chose to drop them:
  // they are kept as they are.
  {
    const std::string old = read_settings_text(folder.path / "presets.txt");
    for (std::string_view line : split_file_lines(old)) {
      std::vector<std::string_view> fields;
      uint64_t port = 0;
      // Readable old lines are dropped because sets now stands for them; empty lines are dropped
      // too.
      if (line.empty() || readable_set_line(line, fields, port)) continue;
      text += line;
      text += '\n';
    }
  }
  (void)platform::replace_file_whole(folder.path / "presets.txt", text);
}

std::optional<std::string> check_quick_set_name(std::string_view name,
                                                const std::vector<QuickSet>& existing) {
  std::string_view trimmed = util::trim_white_space(name);
  if (trimmed.empty()) return "請輸入名稱";
  size_t count = 0;
  bool forbidden = false;
  // Counts code points, not bytes, so a name of 20 CJK characters passes. C0 controls, DEL, C1
  // controls and the listed punctuation mark the name as forbidden.
  for (size_t i = 0; i < trimmed.size();) {
    char32_t cp = util::next_code_point(trimmed, i);
    ++count;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == U'\\' || cp == U',' || cp == U'!' ||
        cp == U'"' || cp == U':' || cp == U'/')
      forbidden = true;
  }
  if (count > 20) return "名稱最多 20 個字";
  if (forbidden) return "名稱不能有 \\ , ! \" : /";
  // The name 快存 is always refused, whatever the list holds.
  if (trimmed == "快存") return "已經有這個名稱";
  for (const QuickSet& set : existing)
    if (util::equal_ignoring_ascii_case(trimmed, set.name)) return "已經有這個名稱";
  return std::nullopt;
}

}  // namespace config
