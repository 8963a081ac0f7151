/*
 * Keeps a process-wide count of the files being read right now and mirrors that set to a note
 * named by the pid in the data folder, rewriting it only when a path enters or leaves the set.
 * InHandScope and InHandSlot add and remove files through one never-destroyed Registry under its
 * mutex. note_made_from maps a made file to its sources, so holding the made file holds them. At
 * the next start, set_aside_documents_left_in_hand reads the notes of dead processes, deletes
 * them, and moves each received job they name into the aside folder.
 */
#include "app/documents_in_hand.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/file_name_rules.h"
#include "config/free_names.h"
#include "platform/file_ops.h"
#include "util/data_folder.h"
#include "util/env.h"
#include "util/file_kinds.h"
#include "util/job_name_file.h"
#include "util/log.h"
#include "util/result.h"
#include "util/stale_work_files.h"
#include "util/text_fill.h"

namespace app {

namespace {

// note_path builds the note's name from these, and note_owner parses it back, so the three must
// agree.
constexpr std::string_view kNotePrefix = "in_hand_";
constexpr std::string_view kNoteSuffix = ".txt";
// made_ is cut back to this many pairs, oldest first.
constexpr size_t kMadeRemembered = 8;
// Filled twice by set_aside_notice: the first {} takes the name, the second the path.
constexpr const char* kSetAsideText = "「{}」上次開啟時視窗意外結束，這次沒有自動開啟；檔案在 {}";

// A line of the note holds neither line ends nor the separator.
std::string one_line(std::string text) {
  // Tab, CR and LF all become spaces, so each entry stays on one line and its first tab still
  // splits the path from the name when the note is read back.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

class Registry {
 public:
  // Counts each path. The note is rewritten only when some path goes from 0 to 1: adding A twice
  // writes once. A later non-empty name replaces the stored one but does not by itself trigger a
  // rewrite.
  void add(const std::vector<fs::path>& files, const std::string& name) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const fs::path& f : files) {
      Entry& e = entries_[f];
      changed |= e.count++ == 0;
      if (!name.empty()) e.name = name;
    }
    if (changed) write_locked();
    // Comes after the write, so the note is already on disk when the test aborts.
    abort_for_tests(name);
  }

  // Paths never added are skipped. The note is rewritten only when some count drops to zero and
  // its entry is erased.
  void remove(const std::vector<fs::path>& files) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const fs::path& f : files) {
      auto it = entries_.find(f);
      if (it == entries_.end()) continue;
      if (--it->second.count == 0) {
        entries_.erase(it);
        changed = true;
      }
    }
    if (changed) write_locked();
  }

  void note_made(const fs::path& made, const std::vector<fs::path>& sources) {
    std::lock_guard lock(mutex_);
    made_.emplace_back(made, sources);
    // A ninth made file pushes out the oldest of the eight remembered.
    if (made_.size() > kMadeRemembered) made_.pop_front();
  }

  std::vector<fs::path> sources_of(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    // Searches from the newest pair, so the latest pair recorded for a path wins.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (it->first == file) return it->second;
    // A file with no recorded sources stands for itself.
    return {file};
  }

  void end() {
    std::lock_guard lock(mutex_);
    // Set before the note is removed; from then on write_locked returns at once, so later adds
    // never recreate the note.
    ended_ = true;
    remove_note_locked();
  }

 private:
  struct Entry {
    size_t count = 0;
    std::string name;
  };

  fs::path note_path() const {
    return util::data_folder().path /
           (std::string(kNotePrefix) + std::to_string(getpid()) + std::string(kNoteSuffix));
  }

  void remove_note_locked() {
    // written_ tracks whether this process has a note on disk, so no file is removed that was
    // never written.
    if (!written_) return;
    std::error_code ec;
    fs::remove(note_path(), ec);
    written_ = false;
  }

  // Writes the whole map each time, in path order, as "<path>\t<name>" lines. An empty map removes
  // the note instead of leaving an empty file.
  void write_locked() {
    if (ended_) return;
    if (entries_.empty()) {
      remove_note_locked();
      return;
    }
    std::string text;
    for (const auto& [file, e] : entries_)
      text += one_line(file.string()) + "\t" + one_line(e.name) + "\n";
    // On failure written_ is left as it was and only a log line records it.
    if (platform::replace_file_whole(note_path(), text))
      written_ = true;
    else
      util::append_log("無法記下開啟中的文件");
  }

  // A test's stand-in for a document that crashes PDFium: the note is
  // written, then the process dies as a crash would.
  static void abort_for_tests(const std::string& name) {
    const auto& marker = util::env().zedid_abort_in_hand;
    // Aborts only when the marker is set, not empty, and found in the name.
    if (marker && !marker->empty() && name.find(*marker) != std::string::npos) std::abort();
  }

  mutable std::mutex mutex_;
  std::map<fs::path, Entry> entries_;
  std::deque<std::pair<fs::path, std::vector<fs::path>>> made_;
  bool written_ = false;
  bool ended_ = false;
};

// Never destroyed: a thread left drawing at the exit may still release.
Registry& registry() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static Registry* r = new Registry;
  return *r;
}

// The pid of a note's name, when it is one.
std::optional<pid_t> note_owner(const std::string& file_name) {
  if (!file_name.starts_with(kNotePrefix) || !file_name.ends_with(kNoteSuffix)) return std::nullopt;
  const std::string digits = file_name.substr(
      kNotePrefix.size(), file_name.size() - kNotePrefix.size() - kNoteSuffix.size());
  // Between one and nine digits, so stol cannot overflow: "in_hand_1234.txt" gives 1234, while
  // "in_hand_.txt" gives none.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::stol(digits));
}

bool is_received_job(const fs::path& file, const fs::path& inbox) {
  std::error_code ec;
  // All three must hold: the extension is "pdf", the parent folder is the inbox, and it is still a
  // regular file. With the error code, a missing file or folder just yields false.
  return util::extension_of(file.filename().native()) == std::optional<std::string>("pdf") &&
         fs::equivalent(file.parent_path(), inbox, ec) && fs::is_regular_file(file, ec);
}

}  // namespace

InHandScope::InHandScope(std::vector<fs::path> files, std::string name) : files_(std::move(files)) {
  // The files count as in hand from construction until the destructor removes them.
  registry().add(files_, name);
}

InHandScope::~InHandScope() { registry().remove(files_); }

void InHandSlot::hold(const fs::path& file, const std::string& name) {
  // Holding the file already held changes nothing and writes nothing.
  if (!held_.empty() && held_ == file) return;
  // For a made file this gives its sources, so those are what the note names.
  std::vector<fs::path> files = registry().sources_of(file);
  // The new one is noted before the old one goes: the note never misses it.
  registry().add(files, name);
  release();
  held_ = file;
  files_ = std::move(files);
}

void InHandSlot::release() {
  if (held_.empty()) return;
  registry().remove(files_);
  held_.clear();
  files_.clear();
}

void note_made_from(const fs::path& made, const std::vector<fs::path>& sources) {
  registry().note_made(made, sources);
}

void end_documents_in_hand() { registry().end(); }

std::vector<SetAsideDocument> set_aside_documents_left_in_hand(const fs::path& data,
                                                               const fs::path& inbox,
                                                               const fs::path& aside) {
  std::vector<SetAsideDocument> set_aside;
  std::error_code ec;
  // Listing stops at the first error, which passes over the remaining notes.
  for (auto it = fs::directory_iterator(data, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path note = it->path();
    const auto owner = note_owner(note.filename().string());
    // Only notes whose name parses to a pid other than this process's, and whose process no longer
    // exists, are handled.
    if (!owner || *owner == getpid() || util::process_exists(*owner)) continue;
    auto text = platform::read_file(note);
    std::error_code removed;
    // The note is removed even when it could not be read, so it is not handled again at the next
    // start.
    fs::remove(note, removed);
    if (!text) continue;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t');
      // With no tab, npos makes the whole line the path.
      const fs::path file = line.substr(0, tab);
      if (!is_received_job(file, inbox)) continue;
      SetAsideDocument d;
      d.name = util::read_job_name(file);
      // The print job's name comes first, then the name noted after the tab, then "未命名".
      if (d.name.empty() && tab != std::string::npos) d.name = line.substr(tab + 1);
      if (d.name.empty()) d.name = "未命名";
      d.path = file;
      // The move is tried only when this test passes; otherwise d keeps the inbox path and moved
      // stays false.
      if (!util::make_private_dirs(aside)) {
        auto name = config::find_free_name(aside, config::title_to_file_name(d.name), "pdf");
        auto placed =
            name ? config::place_at_free_name(file, *name) : util::Result<fs::path>(name.error());
        if (placed) {
          // The side file is removed only after the job has been placed under its new name.
          util::remove_job_name(file);
          d.path = *placed;
          d.moved = true;
        }
      }
      // Logged for every job set aside, moved or not.
      util::append_log("上次結束時正在開啟的收件已放到一旁：" + d.name + "（" + d.path.string() +
                       "）");
      set_aside.push_back(std::move(d));
    }
  }
  return set_aside;
}

std::string set_aside_notice(const SetAsideDocument& d) {
  // The inner fill puts the name into the first {}, and the outer one puts the path into the {}
  // that is left.
  return util::fill(util::fill(kSetAsideText, d.name), d.path.string());
}

}  // namespace app
