// Operating-system errors as the user reads them: the program's own words
// for the errno values a user meets (the C library's text is English, for
// the log only), each followed by " (os error N)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// The errors the program tells apart in its own words.
enum class SystemError : uint8_t {
  kDiskFull,        // ENOSPC, EDQUOT
  kNotFound,        // ENOENT
  kNoPermission,    // EACCES, EPERM
  kReadOnly,        // EROFS
  kNameTooLong,     // ENAMETOOLONG
  kIoError,         // EIO
  kExists,          // EEXIST
  kNotAFolder,      // ENOTDIR
  kIsAFolder,       // EISDIR
  kInvalid,         // EINVAL (also: not a regular file)
  kLinkRefused,     // ELOOP
  kTooManyFiles,    // EMFILE, ENFILE
  kNoMemory,        // ENOMEM, ENOBUFS
  kBusy,            // EBUSY, ETXTBSY
  kTooLarge,        // EFBIG
  kConnectionLost,  // EPIPE, ECONNRESET, ECONNABORTED, ENOTCONN
  kTimedOut,        // ETIMEDOUT
  kRefused,         // ECONNREFUSED
  kAddressInUse,    // EADDRINUSE
  kCanceled,        // ECANCELED
  kCrossDevice,     // EXDEV
  kTryAgain,        // EAGAIN
  kInterrupted,     // EINTR
  kNoAddress,       // EADDRNOTAVAIL
  kOther,           // any other value
  kCount
};

inline constexpr std::array<std::string_view, 25> kSystemErrorTexts = {
    "磁碟空間不足",
    "找不到檔案或資料夾",
    "沒有權限",
    "磁碟是唯讀的，無法寫入",
    "檔名或路徑太長",
    "磁碟讀寫錯誤",
    "檔案已存在",
    "路徑中有一段不是資料夾",
    "這是資料夾，不是檔案",
    "不是一般檔案，或名稱無效",
    "不接受捷徑（符號連結）",
    "同時開啟的檔案太多",
    "記憶體不足",
    "檔案正在使用中",
    "檔案太大",
    "連線中斷",
    "連線逾時",
    "連線被拒絕",
    "位址已被使用",
    "作業已中止",
    "不能跨磁碟搬移",
    "暫時無法完成，請稍後再試",
    "作業被中斷",
    "這個位址無法使用",
    "系統錯誤",
};
static_assert(kSystemErrorTexts.size() == static_cast<size_t>(SystemError::kCount),
              "every system error has its text");

// A full disk, named by the folder that could not be written.
inline constexpr std::string_view kDiskFullText = "磁碟空間不足，無法寫入：{}";

SystemError system_error_of(int errnum);
bool is_disk_full(int errnum);

// The program's words for errnum: "找不到檔案或資料夾 (os error 2)".
std::string os_error_text(int errnum);

// The system's own text, for the log: "No such file or directory (os error 2)".
std::string os_error_log_text(int errnum);

// An error whose text is prefix + os_error_text, the system's text in the
// detail. A full disk is said with kDiskFullText naming `folder` instead
// (the prefix left out), of kind kDiskFull: no other road is tried on it.
Error os_error(int errnum, std::string_view prefix = {}, const std::filesystem::path& folder = {});

// error with prefix before its text, its kind and detail kept; a full disk
// is said alone (prefix + kDiskFullText would say it twice).
Error prefixed_error(Error error, std::string_view prefix);

// "磁碟空間不足，無法寫入：{folder}", of kind kDiskFull.
Error disk_full_error(const std::filesystem::path& folder, std::string detail = {});

// The bytes this user may still write on the file system holding `folder`
// (root may use the blocks kept for it); none when it cannot be asked.
std::optional<uint64_t> folder_free_bytes(const std::filesystem::path& folder);

// Whether the file system holding `folder` has (almost) no room left for
// this user. Some writers (qpdf among them) end without a word when a
// write fails: a file they leave unreadable is checked against this.
bool folder_is_full(const std::filesystem::path& folder);

// Whether a helper program's text (qpdf's standard error) reports a full
// disk in the C library's words (ENOSPC's or EDQUOT's).
bool says_disk_full(std::string_view text);

// EMFILE or ENFILE: the process or the system has no descriptor to spare.
bool is_out_of_descriptors(int errnum);

}  // namespace util
