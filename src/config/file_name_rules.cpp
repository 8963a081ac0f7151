#include "config/file_name_rules.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "config/app_config.h"
#include "config/text_lines.h"
#include "platform/file_ops.h"
#include "platform/user_dirs.h"
#include "util/data_folder.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeqMark = "{序號}";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string date_text(const std::tm& t) {
  char buf[32];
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
  if (blank == std::string_view::npos || text.substr(0, blank) != today) return 1;
  uint64_t last = 0;
  if (!parse_unsigned(text.substr(blank + 1), UINT32_MAX, last)) return 1;
  // The last 32-bit number would wrap to 0 ("000"); count it as damaged.
  if (last == UINT32_MAX) return 1;
  return static_cast<uint32_t>(last) + 1;
}

// Takes (commit) or peeks at (preview) the day's next number.
uint32_t take_sequence(const std::string& today, bool commit) {
  auto folder = util::data_folder();
  fs::path seq = folder.path / "seq.txt";
  auto read_next = [&] { return next_sequence(read_settings_text(seq), today); };
  if (!commit) return read_next();
  uint32_t n = 1;
  if (folder.outcome) return n;
  platform::with_file_lock(folder.path / "seq.txt.lock", [&] {
    n = read_next();
    (void)platform::replace_file_whole(seq, today + " " + std::to_string(n));
  });
  return n;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The longest prefix of at most max_bytes that does not end inside a
// character.
std::string_view cut_to_bytes(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_trailing_dots_and_blanks(std::string_view text) {
  text = util::trim_white_space(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return util::trim_white_space(text);
}

bool is_reserved_device_name(std::string_view text) {
  std::string head(text.substr(0, text.find('.')));
  for (char& c : head) c = ascii_upper(c);
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) &&
         head[3] >= '0' && head[3] <= '9';
}

}  // namespace

std::string title_to_file_name(std::string_view input) {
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
    if (text.size() <= ext.size()) continue;
    std::string_view tail = text.substr(text.size() - ext.size());
    bool match = true;
    for (size_t i = 0; i < ext.size(); ++i) match = match && util::ascii_lower(tail[i]) == ext[i];
    if (match) {
      text.remove_suffix(ext.size());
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
  std::string result(trim_trailing_dots_and_blanks(cut_to_bytes(cleaned, kTitleMaxBytes)));
  if (result.empty()) return "未命名";
  if (is_reserved_device_name(result)) return "_" + result;
  return result;
}

std::string expand_file_name_rule_at(std::string_view rule, std::string_view name, bool commit,
                                     const std::tm& local) {
  std::string text(rule);
  const std::string today = date_text(local);
  if (text.find(kSeqMark) != std::string::npos) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", take_sequence(today, commit));
    replace_all(text, kSeqMark, number);
  }
  if (text.find("{電腦}") != std::string::npos) replace_all(text, "{電腦}", platform::host_name());
  if (text.find("{使用者}") != std::string::npos)
    replace_all(text, "{使用者}", platform::login_name());
  replace_all(text, "{名稱}", name);
  replace_all(text, "{日期}", today);
  replace_all(text, "{時間}", time_text(local));
  if (util::trim_white_space(text).empty()) return title_to_file_name(name);
  return title_to_file_name(text);
}

std::string expand_file_name_rule(std::string_view rule, std::string_view name, bool commit) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return expand_file_name_rule_at(rule, name, commit, local);
}

namespace {

// Beyond this many taken names something else is wrong (a folder that
// answers every name, a path that can never be made): the search ends.
constexpr uint64_t kMaxNameCandidates = 9999;

fs::path name_candidate(const fs::path& folder, std::string_view stem, std::string_view ext,
                        uint64_t n) {
  std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
  std::string tail = suffix + "." + std::string(ext);
  size_t room = tail.size() < kFileNameMaxBytes ? kFileNameMaxBytes - tail.size() : 0;
  return folder / (std::string(cut_to_bytes(stem, room)) + tail);
}

// 0 and the free name, or the error number of a search that found none.
int search_free_name(const fs::path& folder, std::string_view stem, std::string_view ext,
                     fs::path& found) {
  // The system cuts a path at its first NUL: every test would look at
  // another file, and the file would land there.
  if (folder.native().find('\0') != std::string::npos ||
      stem.find('\0') != std::string_view::npos || ext.find('\0') != std::string_view::npos)
    return EINVAL;
  for (uint64_t n = 1; n <= kMaxNameCandidates; ++n) {
    fs::path candidate = name_candidate(folder, stem, ext, n);
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) {
      found = std::move(candidate);
      return 0;
    }
  }
  return EEXIST;
}

}  // namespace

util::Result<fs::path> find_unique_output_path(const fs::path& folder, std::string_view stem,
                                               std::string_view ext) {
  fs::path found;
  if (int error = search_free_name(folder, stem, ext, found); error != 0)
    return util::make_error(std::string(kPlacementFailedText) + util::os_error_text(error));
  return found;
}

fs::path unique_output_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
  auto found = find_unique_output_path(folder, stem, ext);
  return found ? found.value() : name_candidate(folder, stem, ext, kMaxNameCandidates + 1);
}

util::Result<fs::path> place_unique_output(const fs::path& from, const fs::path& folder,
                                           std::string_view stem, std::string_view ext) {
  // Each clash means another process took the name in between; the next
  // round sees that file and picks a later name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path target;
    if (int error = search_free_name(folder, stem, ext, target); error != 0)
      return util::make_error(util::os_error_text(error));
    platform::PlaceResult placed = platform::place_no_replace(from, target);
    if (placed.outcome == platform::PlaceOutcome::kPlaced) return target;
    if (placed.outcome == platform::PlaceOutcome::kFailed)
      return util::make_error(util::os_error_text(placed.error));
  }
  return util::make_error(util::os_error_text(EEXIST));
}

util::Result<fs::path> place_after_taken_name(const fs::path& from, const fs::path& taken) {
  std::string stem = taken.stem().string();
  std::string ext = taken.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // "S (N)" with N from 2 up is a number unique_output_path gave.
  uint64_t n = 2;
  if (stem.size() > 4 && stem.back() == ')') {
    const size_t open = stem.rfind(" (");
    const std::string_view digits =
        open == std::string::npos ? std::string_view()
                                  : std::string_view(stem).substr(open + 2, stem.size() - open - 3);
    uint64_t taken_n = 0;
    if (!digits.empty() && digits.size() <= 4 && digits.front() != '0' &&
        digits.find_first_not_of("0123456789") == std::string_view::npos &&
        parse_unsigned(digits, kMaxNameCandidates, taken_n) && taken_n >= 2) {
      stem.resize(open);
      n = taken_n + 1;
    }
  }
  for (; n <= kMaxNameCandidates; ++n) {
    const fs::path candidate = name_candidate(taken.parent_path(), stem, ext, n);
    struct stat st;
    if (lstat(candidate.c_str(), &st) == 0) continue;
    platform::PlaceResult placed = platform::place_no_replace(from, candidate);
    if (placed.outcome == platform::PlaceOutcome::kPlaced) return candidate;
    if (placed.outcome == platform::PlaceOutcome::kFailed)
      return util::make_error(util::os_error_text(placed.error));
  }
  return util::make_error(util::os_error_text(EEXIST));
}

}  // namespace config
