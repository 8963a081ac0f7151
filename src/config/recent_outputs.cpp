/*
 * Keeps recent.txt with the newest line first, each "time<TAB>path". Adding and removing read,
 * change and rewrite the file inside with_recent_lock, which holds the flock across the read and
 * the replacement. Loading reads without the lock. Paths are stored as lossy UTF-8, and rewrites
 * keep lines they cannot parse.
 */
#include "config/recent_outputs.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/shared_types.h"
#include "config/text_lines.h"
#include "platform/file_ops.h"
#include "util/data_folder.h"
#include "util/utf8.h"

namespace config {
namespace {

namespace fs = std::filesystem;

fs::path recent_path() { return util::data_folder().path / "recent.txt"; }

// Runs fn under the cross-process lock of recent.txt, with the data folder made.
template <typename Fn>
void with_recent_lock(Fn fn) {
  auto folder = util::data_folder();
  // When the data folder cannot be had, fn never runs and nothing is written.
  if (folder.outcome) return;
  platform::with_file_lock(folder.path / "recent.txt.lock",
                           [&] { fn(folder.path / "recent.txt"); });
}

// Every line as stored, unreadable ones included: a rewrite keeps a line it
// cannot read rather than losing it, and only readers skip such lines.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = read_settings_text(file);
  for (std::string_view line : split_file_lines(text)) lines.emplace_back(line);
  return lines;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  (void)platform::replace_file_whole(file, text);
}

}  // namespace

std::string recent_time_text(const std::tm& local) {
  // A normal time gives 16 characters; 64 bytes leave room for any int values the format can
  // print.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

void add_recent_outputs(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string time_text = recent_time_text(local);
  std::vector<std::string> texts;
  for (const fs::path& p : paths) texts.push_back(util::lossy_utf8(p.native()));
  with_recent_lock([&](const fs::path& file) {
    std::vector<std::string> lines;
    // Reversed so that the last path given comes first: for {a, b} the new lines are b, then a,
    // both with one timestamp.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
      lines.push_back(time_text + "\t" + *it);
    for (std::string& old : read_lines(file)) {
      bool named = false;
      for (const std::string& t : texts)
        if (old.size() > t.size() && old.ends_with(t) && old[old.size() - t.size() - 1] == '\t')
          named = true;
      if (!named) lines.push_back(std::move(old));
    }
    // New lines come first, so the cut to 50 drops only the oldest.
    if (lines.size() > kRecentMax) lines.resize(kRecentMax);
    write_lines(file, lines);
  });
}

std::vector<RecentEntry> load_recent_outputs() {
  std::vector<RecentEntry> entries;
  for (const std::string& line : read_lines(recent_path())) {
    // Lines that are not valid UTF-8 or have no TAB stay in the file but are not returned; the
    // path is everything after the first TAB.
    if (!util::is_valid_utf8(line)) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return entries;
}

void remove_recent_output(const fs::path& path) {
  const std::string text = util::lossy_utf8(path.native());
  with_recent_lock([&](const fs::path& file) {
    std::vector<std::string> kept;
    for (std::string& line : read_lines(file)) {
      // Lines without a TAB are kept.
      size_t tab = line.find('\t');
      if (tab != std::string::npos && same_path(std::string_view(line).substr(tab + 1), text))
        continue;
      kept.push_back(std::move(line));
    }
    write_lines(file, kept);
  });
}

void clear_recent_outputs() {
  // Deleting under the lock keeps it from landing between another process's read and rewrite.
  with_recent_lock([](const fs::path& file) { unlink(file.c_str()); });
}

}  // namespace config
