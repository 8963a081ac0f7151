/*
 * Turns window titles and the user's file-name rule into usable file names. expand_file_name_rule
 * fills the rule's marks, taking the day's sequence number from seq.txt under a lock, and hands
 * the result to title_to_file_name. That function strips known program prefixes, suffixes and one
 * known extension, replaces characters that cannot stand in a file name, bounds the length in
 * characters and bytes, and guards empty, dotted and reserved device names.
 */
#include "config/file_name_rules.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <system_error>

#include "config/app_config.h"
#include "config/text_lines.h"
#include "platform/file_ops.h"
#include "platform/user_dirs.h"
#include "util/data_folder.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeqMark = "{序號}";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  // The search resumes after the inserted text, so a replacement holding the searched text is not
  // expanded again.
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string date_text(const std::tm& t) {
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(buf, sizeof buf, "%d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string time_text(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The number after today's entry in seq.txt's text, or 1.
uint32_t next_sequence(std::string_view file_text, std::string_view today) {
  if (!util::is_valid_utf8(file_text)) return 1;
  std::string_view text = util::trim_white_space(file_text);
  size_t blank = text.find(' ');
  // seq.txt holds "<today> <last number>"; a file from another day, or with no blank, restarts the
  // count at 1.
  if (blank == std::string_view::npos || text.substr(0, blank) != today) return 1;
  uint64_t last = 0;
  if (!parse_unsigned(text.substr(blank + 1), UINT32_MAX, last)) return 1;
  // The last 32-bit number would wrap to 0 ("000"); count it as damaged.
  if (last == UINT32_MAX) return 1;
  // A file holding today followed by 7 gives 8.
  return static_cast<uint32_t>(last) + 1;
}

// Takes (commit) or peeks at (preview) the day's next number.
uint32_t take_sequence(const std::string& today, bool commit) {
  auto folder = util::data_folder();
  fs::path seq = folder.path / "seq.txt";
  auto read_next = [&] { return next_sequence(read_settings_text(seq), today); };
  // A preview reads without the lock and writes nothing, so it shows the number a commit would
  // take without using it up.
  if (!commit) return read_next();
  uint32_t n = 1;
  // Without the data folder the number is 1 and nothing is recorded.
  if (folder.outcome) return n;
  platform::with_file_lock(folder.path / "seq.txt.lock", [&] {
    // Reading and writing under one lock stops two savers from taking the same number.
    n = read_next();
    (void)platform::replace_file_whole(seq, today + " " + std::to_string(n));
  });
  return n;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view trim_trailing_dots_and_blanks(std::string_view text) {
  text = util::trim_white_space(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return util::trim_white_space(text);
}

// Compares only the part before the first dot, case-folded: "com1.txt" is reserved, "CONSOLE" is
// not.
bool is_reserved_device_name(std::string_view text) {
  std::string head(text.substr(0, text.find('.')));
  for (char& c : head) c = ascii_upper(c);
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) &&
         head[3] >= '0' && head[3] <= '9';
}

}  // namespace

std::string title_to_file_name(std::string_view input) {
  // Invalid UTF-8 is replaced first so the code-point walk below always has valid text.
  const std::string valid = util::lossy_utf8(input);
  std::string_view text = util::trim_white_space(valid);

  for (std::string_view prefix : {"Microsoft Word - ", "Microsoft Excel - ",
                                  "Microsoft PowerPoint - ", "Microsoft Outlook - "})
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  for (std::string_view suffix : {" - 記事本", " - Notepad", " - WordPad", " - 小畫家", " - Paint",
                                  " - LibreOffice Writer", " - LibreOffice Calc"})
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());

  // ASCII folding matches Unicode lower-casing for these extensions and never
  // changes a length, so the cut can be made on the original text.
  static constexpr std::string_view kExtensions[] = {
      ".docx", ".doc",  ".xlsx", ".xlsm", ".xls", ".pptx", ".ppt", ".txt", ".pdf",  ".rtf",
      ".csv",  ".html", ".htm",  ".ini",  ".log", ".odt",  ".ods", ".odp", ".md",   ".xml",
      ".json", ".jpg",  ".jpeg", ".png",  ".tif", ".tiff", ".bmp", ".gif", ".vsdx", ".pub"};
  static_assert(std::size(kExtensions) == 30);
  for (std::string_view ext : kExtensions) {
    // A title that is only an extension, such as ".pdf", keeps it; the leading-dot rule below then
    // prefixes it.
    if (text.size() <= ext.size()) continue;
    std::string_view tail = text.substr(text.size() - ext.size());
    bool match = true;
    for (size_t i = 0; i < ext.size(); ++i) match = match && util::ascii_lower(tail[i]) == ext[i];
    if (match) {
      text.remove_suffix(ext.size());
      // Only one extension is removed: "a.pdf.docx" becomes "a.pdf".
      break;
    }
  }

  std::string cleaned;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < kTitleMaxChars; ++chars) {
    char32_t cp = util::next_code_point(text, i);
    bool bad = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == U'\\' || cp == U'/' ||
               cp == U':' || cp == U'*' || cp == U'?' || cp == U'"' || cp == U'<' || cp == U'>' ||
               cp == U'|';
    util::append_utf8(cleaned, bad ? U'_' : cp);
  }
  // 120 CJK characters are 360 bytes, beyond a Linux file name's 255.
  std::string result(
      trim_trailing_dots_and_blanks(util::cut_to_utf8_bytes(cleaned, kTitleMaxBytes)));
  if (result.empty()) return "未命名";
  // A leading dot would hide the file from file managers and save dialogs.
  if (is_reserved_device_name(result) || result.front() == '.') return "_" + result;
  return result;
}

std::string expand_file_name_rule_at(std::string_view rule, std::string_view name, bool commit,
                                     const std::tm& local) {
  std::string text(rule);
  const std::string today = date_text(local);
  // Only a rule holding the mark consumes a number, so other rules never advance seq.txt.
  if (text.find(kSeqMark) != std::string::npos) {
    char number[16];
    // At least three digits: 7 gives "007", 1234 stays "1234".
    std::snprintf(number, sizeof number, "%03u", take_sequence(today, commit));
    replace_all(text, kSeqMark, number);
  }
  // The computer and user names are looked up only when the rule uses them.
  if (text.find("{電腦}") != std::string::npos) replace_all(text, "{電腦}", platform::host_name());
  if (text.find("{使用者}") != std::string::npos)
    replace_all(text, "{使用者}", platform::login_name());
  // The name goes in after the sequence, computer and user marks, so those marks in the name stay
  // as typed, while date and time marks in it are still filled.
  replace_all(text, "{名稱}", name);
  replace_all(text, "{日期}", today);
  replace_all(text, "{時間}", time_text(local));
  // A rule that expands to blanks only gives the cleaned name alone.
  if (util::trim_white_space(text).empty()) return title_to_file_name(name);
  return title_to_file_name(text);
}

std::string expand_file_name_rule(std::string_view rule, std::string_view name, bool commit) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local calendar time without the shared buffer of localtime.
  localtime_r(&now, &local);
  return expand_file_name_rule_at(rule, name, commit, local);
}

}  // namespace config
