#include "util/job_name_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "util/fd_io.h"
#include "util/plain_files.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace util {

namespace fs = std::filesystem;

namespace {

// A job name is a line of text; anything longer is not one of ours.
constexpr size_t kMaxNameBytes = 4096;

}  // namespace

fs::path job_name_path(const fs::path& job) {
  fs::path p = job;
  p.replace_extension("name");
  return p;
}

bool write_job_name(const fs::path& job, std::string_view name) {
  const fs::path path = job_name_path(job);
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = write_all(fd.get(), name);
  if (fd.close() != 0 || !ok) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

std::string read_job_name(const fs::path& job) {
  // Only a regular file is read: a FIFO would block, a device never end.
  UniqueFd fd(open(job_name_path(job).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text(kMaxNameBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxNameBytes) return {};
  text.resize(got);
  if (!is_valid_utf8(text)) return {};
  return text;
}

void remove_job_name(const fs::path& job) { unlink(job_name_path(job).c_str()); }

void move_job_name(const fs::path& job, const fs::path& moved_job) {
  std::rename(job_name_path(job).c_str(), job_name_path(moved_job).c_str());
}

namespace {

// Whether a job of the stem is in the inbox (any extension of `extensions`)
// or still arriving in work. Looked up twice in a row: a job renamed once
// between two look-ups of the first round (.part to .pdf, .pdf to .quick and
// back) is under its new name for the whole second round.
bool job_of_stem_present(const fs::path& inbox, const fs::path& work, const std::string& stem,
                         const std::set<std::string>& extensions) {
  struct stat st;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& ext : extensions)
      if (lstat((inbox / (stem + ext)).c_str(), &st) == 0) return true;
    if (lstat((work / (stem + ".part")).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

size_t remove_orphan_job_names(const fs::path& inbox, const fs::path& work,
                               std::chrono::system_clock::time_point now,
                               std::chrono::seconds min_age) {
  std::set<std::string> job_stems;
  std::set<std::string> extensions = {".pdf", ".quick", ".conv", ".req"};
  std::vector<fs::path> side_files;
  const auto oldest = now - min_age;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".name") {
      // Counted by its listed name alone: it may be renamed before a look
      // at it would find it.
      job_stems.insert(p.stem().native());
      if (p.has_extension()) extensions.insert(p.extension().native());
      continue;
    }
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && modified_at(st) < oldest)
      side_files.push_back(p);
  }
  size_t removed = 0;
  for (const fs::path& side : side_files) {
    const std::string stem = side.stem().native();
    if (job_stems.count(stem)) continue;
    // The listing is a moment past: a job renamed while it was read may have
    // been missed under both names. Asked again right before the removal.
    if (job_of_stem_present(inbox, work, stem, extensions)) continue;
    if (unlink(side.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string received_job_title(const fs::path& job, std::string pdf_title) {
  std::string name = read_job_name(job);
  return name.empty() ? std::move(pdf_title) : name;
}

}  // namespace util
