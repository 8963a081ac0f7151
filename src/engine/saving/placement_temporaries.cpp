/*
 * Builds and recognises hidden temporary names of the form ".<stem>.<pid>.<counter>.tmp" and
 * sweeps a folder of those whose pid no longer runs. The parser reads the pid and counter from the
 * right, so dots inside the stem do no harm. A name built from a positive pid parses back to that
 * pid.
 */
#include "engine/saving/placement_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "util/stale_work_files.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNameMaxBytes = 255;
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

fs::path hidden_temporary_target(const fs::path& target, long pid, uint32_t counter) {
  std::string tail =
      "." + std::to_string(pid) + "." + std::to_string(counter) + std::string(kSuffix);
  std::string stem = target.stem().string();
  // 1 byte for the leading dot. With pid 4321 and counter 7 the tail ".4321.7.tmp" takes 11 bytes,
  // leaving 243 for the stem. The target's extension is not kept: "report.pdf" gives
  // ".report.4321.7.tmp".
  size_t room = kNameMaxBytes - 1 - tail.size();
  if (stem.size() > room) {
    size_t cut = room;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return target.parent_path() / ("." + stem + tail);
}

std::optional<pid_t> hidden_temporary_owner(std::string_view name) {
  if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());  // stem.pid.counter
  size_t last = rest.rfind('.');
  // The counter must be 1 to 10 digits, which is enough for any uint32_t.
  if (last == std::string_view::npos || !all_digits(rest.substr(last + 1))) return std::nullopt;
  rest = rest.substr(0, last);
  size_t pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  std::string_view pid = rest.substr(pid_dot + 1);
  if (!all_digits(pid)) return std::nullopt;
  long value = std::stol(std::string(pid));
  // A pid of zero or one past int32 range cannot be a writer's, so the name is left alone.
  if (value <= 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(value);
}

size_t remove_stale_temporaries(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const uid_t me = getuid();
  // A failed step ends the sweep early; the count covers only what was removed up to then.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    auto owner = hidden_temporary_owner(p.filename().native());
    if (!owner || util::process_exists(*owner)) continue;
    struct stat st {};
    // lstat does not follow links, so a symlink or a directory of that form, or another user's
    // file, is never unlinked.
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace engine
