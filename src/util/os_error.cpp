/*
 * Maps errno values to the program's SystemError categories and texts, and builds util::Error
 * values from them. os_error and disk_full_error give a full disk its own kDiskFull wording, while
 * the C library's English text goes only into the detail for the log. folder_free_bytes and
 * folder_is_full ask statvfs, and says_disk_full scans a helper's output, for failures that carry
 * no errno.
 */
#include "util/os_error.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>

#include "util/text_fill.h"
#include "util/utf8.h"

namespace util {

namespace {

// Room below which a file system counts as full: a write that failed for
// room leaves less than this behind, on any block size in use.
constexpr uint64_t kFullBelowBytes = uint64_t{256} << 10;

}  // namespace

// The returned value indexes kSystemErrorTexts, so the enum order and the text order must match;
// the static_assert checks only their count. Any value not listed falls to kOther.
SystemError system_error_of(int errnum) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT: return SystemError::kDiskFull;
    case ENOENT: return SystemError::kNotFound;
    case EACCES:
    case EPERM: return SystemError::kNoPermission;
    case EROFS: return SystemError::kReadOnly;
    case ENAMETOOLONG: return SystemError::kNameTooLong;
    case EIO: return SystemError::kIoError;
    case EEXIST: return SystemError::kExists;
    case ENOTDIR: return SystemError::kNotAFolder;
    case EISDIR: return SystemError::kIsAFolder;
    case EINVAL: return SystemError::kInvalid;
    case ELOOP: return SystemError::kLinkRefused;
    case EMFILE:
    case ENFILE: return SystemError::kTooManyFiles;
    case ENOMEM:
    case ENOBUFS: return SystemError::kNoMemory;
    case EBUSY:
    case ETXTBSY: return SystemError::kBusy;
    case EFBIG: return SystemError::kTooLarge;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN: return SystemError::kConnectionLost;
    case ETIMEDOUT: return SystemError::kTimedOut;
    case ECONNREFUSED: return SystemError::kRefused;
    case EADDRINUSE: return SystemError::kAddressInUse;
    case ECANCELED: return SystemError::kCanceled;
    case EXDEV: return SystemError::kCrossDevice;
    case EAGAIN: return SystemError::kTryAgain;
    case EINTR: return SystemError::kInterrupted;
    case EADDRNOTAVAIL: return SystemError::kNoAddress;
    default: return SystemError::kOther;
  }
}

bool is_disk_full(int errnum) { return system_error_of(errnum) == SystemError::kDiskFull; }

// The words come from the mapped category and the number from the raw errno, so two errnos sharing
// a category, such as EACCES and EPERM, still read apart.
std::string os_error_text(int errnum) {
  return std::string(kSystemErrorTexts[static_cast<size_t>(system_error_of(errnum))]) +
         " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_log_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

Error disk_full_error(const std::filesystem::path& folder, std::string detail) {
  // Without a folder there is nothing to name, so the generic ENOSPC wording is used.
  if (folder.empty())
    return make_error(ErrorKind::kDiskFull, os_error_text(ENOSPC), std::move(detail));
  return make_error(ErrorKind::kDiskFull, fill(kDiskFullText, lossy_utf8(folder.native())),
                    std::move(detail));
}

Error os_error(int errnum, std::string_view prefix, const std::filesystem::path& folder) {
  // For a full disk the prefix is dropped and the kind becomes kDiskFull; every other errno gives
  // kind kFailed.
  if (is_disk_full(errnum)) return disk_full_error(folder, os_error_log_text(errnum));
  return make_error(std::string(prefix) + os_error_text(errnum), os_error_log_text(errnum));
}

Error prefixed_error(Error error, std::string_view prefix) {
  if (error.kind != ErrorKind::kDiskFull) error.text.insert(0, prefix);
  return error;
}

std::optional<uint64_t> folder_free_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (folder.empty() || statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // root may write into the blocks kept for it.
  const uint64_t blocks = geteuid() == 0 ? st.f_bfree : st.f_bavail;
  // Free blocks are counted in fragment units, so f_frsize is the multiplier: 100 blocks of 4096
  // bytes give 409,600 bytes, above the 262,144-byte threshold.
  return blocks * st.f_frsize;
}

bool folder_is_full(const std::filesystem::path& folder) {
  const std::optional<uint64_t> free = folder_free_bytes(folder);
  // A folder whose room cannot be asked counts as not full.
  return free && *free < kFullBelowBytes;
}

bool says_disk_full(std::string_view text) {
  for (int errnum : {ENOSPC, EDQUOT}) {
    const std::string said = std::system_category().message(errnum);
    // An empty message is skipped, since an empty string would be found in any text.
    if (!said.empty() && text.find(said) != std::string_view::npos) return true;
  }
  return false;
}

bool is_out_of_descriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

}  // namespace util
