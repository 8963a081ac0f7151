// File writes that never leave a torn or lost file.
//
// replace_file_whole: writes name.<pid>.<n>.tmp beside the target and
// renames it over the target, so a reader sees the old file or the new one,
// and a failed write leaves the old file in place.
// place_no_replace: moves a finished file to a name that must not exist yet
// (renameat2 RENAME_NOREPLACE, else link+unlink); on a clash the caller picks
// the next name. An output never replaces a file that appeared meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

util::Status replace_file_whole(const fs::path& target, std::string_view contents, int mode = 0600);

enum class PlaceOutcome { kPlaced, kExists, kFailed };
struct PlaceResult {
  PlaceOutcome outcome = PlaceOutcome::kFailed;
  int error = 0;  // errno when kFailed
};
PlaceResult place_no_replace(const fs::path& from, const fs::path& to);

// Reads a whole file; nullopt-like failure as an error with the os text.
util::Result<std::string> read_file(const fs::path& path);

// A read of at most a given size: the bytes, and whether the file held more.
struct BoundedRead {
  std::string bytes;
  bool cut = false;
};
enum class LinkRule { kFollow, kRefuse };

// Reads at most max_bytes of a regular file. Anything else (a FIFO, a
// device, a folder; a link too with LinkRule::kRefuse) is an error, found
// without blocking or reading a byte of it: such an entry can neither stall
// the caller nor fill its memory (a refused link fails with ELOOP's text,
// another kind of entry with EINVAL's).
util::Result<BoundedRead> read_regular_file(const fs::path& path, size_t max_bytes,
                                            LinkRule links = LinkRule::kFollow);

// The lines of a regular file (LF-ended; a last line without LF kept as it
// is) that are at most max_line bytes long, read in pieces: a longer line is
// left out without ever being held whole. Reading stops before the kept text
// would pass max_total bytes. Anything but a regular file is an error, found
// without blocking.
util::Result<std::string> read_short_lines(const fs::path& path, size_t max_line, size_t max_total);

// Runs fn while holding an exclusive flock on lock_path (created 0600).
// Used for read-modify-write of seq.txt and recent.txt across processes.
// When the lock cannot be taken, fn still runs (nothing is lost by it).
void with_file_lock(const fs::path& lock_path, const std::function<void()>& fn);

}  // namespace platform
