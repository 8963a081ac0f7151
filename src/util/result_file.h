// The result file through which a child process reports to its parent.
//
// The parent picks a path in work (new_work_file_path("txt")), passes it on
// the child's command line, waits for the child, reads the file with the
// reading that belongs to that child and then deletes it
// (discard_result_file). The child writes it once, whole, UTF-8 without a
// byte-order mark and without a line end.
//
// Forms:
//   --quick, --watchone   "OK<saved path>"  or "E:<message>"
//   --convert             "OK"              or "E:<message>" ("E:PW": password needed)
//   elevated children     nothing on success, the bare error text on failure
//
// The non-elevated children create or replace the file; the elevated ones
// only ever create a new file (O_EXCL|O_NOFOLLOW), so a root child cannot be
// steered into overwriting or following a link planted at that name.
// Free functions, no state: callable from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

inline constexpr std::string_view kResultOkPrefix = "OK";
inline constexpr std::string_view kResultErrorPrefix = "E:";
// What a converter's parent reports when its child left no usable answer.
inline constexpr const char* kConverterEndedText = "轉檔程序意外結束";
// The message of a --convert child whose document needs its open password.
inline constexpr const char* kPasswordNeededCode = "PW";

// Whether an error says the document needs its open password: by its kind,
// or by the code a converter's answer still carries as its text.
bool needs_password(const Error& error);

// ---- the child's side -------------------------------------------------------

// "OK" + path, "E:" + message.
std::string result_ok_text(const std::filesystem::path& saved);
std::string result_error_text(std::string_view message);

// --quick, --watchone, --convert: creates the file or replaces one of that
// name. False when the write failed (children ignore it).
bool write_result_file(const std::filesystem::path& path, std::string_view text);

// Who owns a result file that a root child writes for the invoking user.
struct ResultOwner {
  uid_t uid;
  gid_t gid;
};

// Elevated children: creates the file only as a new file (never through a
// link, never over an existing file), mode 0600, handed to owner when given.
// Writes nothing and returns false when the name is taken.
bool write_result_file_new(const std::filesystem::path& path, std::string_view text,
                           std::optional<ResultOwner> owner = std::nullopt);

// ---- the parent's side ------------------------------------------------------

// The file's bytes; nullopt when it is missing or cannot be read.
std::optional<std::string> read_result_file_raw(const std::filesystem::path& path);

// Deletes the result file; a failure is ignored.
void discard_result_file(const std::filesystem::path& path);

// Reading of a --quick or --watchone result: on success `text` is the saved
// path (possibly empty), else the message.
struct SavedFileResult {
  bool ok = false;
  std::string text;
};

// Every leading "E:" removed ("E:E:abc" → "abc"); text without one stays whole.
std::string strip_error_prefixes(std::string_view text);

// The quick-save worker's reading. "OK…" is success; anything else is a
// failure with its "E:" prefixes removed; a missing file, or a failure text
// that is not valid UTF-8, is a failure with an empty message. A saved path
// is kept as the bytes the child wrote: Linux paths need not be UTF-8, and the
// file was saved all the same.
SavedFileResult parse_quick_result(const std::optional<std::string>& raw);
SavedFileResult read_quick_result(const std::filesystem::path& path);

// The watch folder's reading: as the quick one, but a missing, unreadable or
// non-UTF-8 answer is the failure "轉檔程序意外結束".
SavedFileResult parse_watch_result(const std::optional<std::string>& raw);
SavedFileResult read_watch_result(const std::filesystem::path& path);

// The Office conversion parent's reading.
enum class ConvertOutcome {
  kOk,              // exactly "OK" and the expected output exists
  kPasswordNeeded,  // "E:PW"
  kFailed,          // message holds the text after "E:", or "轉檔程序意外結束"
};
struct ConvertResult {
  ConvertOutcome outcome = ConvertOutcome::kFailed;
  std::string message;
};
ConvertResult parse_convert_result(const std::optional<std::string>& raw, bool output_exists);
ConvertResult read_convert_result(const std::filesystem::path& path,
                                  const std::filesystem::path& expected_output);

// The elevation job's reading: the whole text is the error (lossy UTF-8); a
// missing file reads as empty text.
std::string read_elevated_result(const std::filesystem::path& path);

}  // namespace util
