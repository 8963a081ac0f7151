/*
 * Writes, reads and interprets small result files. A writer stores kResultOkPrefix plus a saved
 * path, or kResultErrorPrefix plus a message. The parse_ functions turn the raw bytes, or their
 * absence, into a SavedFileResult or a ConvertResult. Each read_ function is its parse_ twin
 * applied to read_result_file_raw.
 */
#include "util/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/fd_io.h"
#include "util/result.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace util {

namespace fs = std::filesystem;

namespace {

bool write_all_and_close(UniqueFd fd, std::string_view text) {
  bool ok = write_all(fd.get(), text);
  // A failure from close also fails the call, even when every write succeeded.
  return fd.close() == 0 && ok;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool needs_password(const Error& error) {
  return error.kind == ErrorKind::kPasswordNeeded || error.text == kPasswordNeededCode;
}

std::string result_ok_text(const fs::path& saved) {
  return std::string(kResultOkPrefix) + saved.string();
}

std::string result_error_text(std::string_view message) {
  return std::string(kResultErrorPrefix) + std::string(message);
}

bool write_result_file(const fs::path& path, std::string_view text) {
  // Truncates any existing file at path and follows links.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  return write_all_and_close(std::move(fd), text);
}

bool write_result_file_new(const fs::path& path, std::string_view text,
                           std::optional<ResultOwner> owner) {
  // O_EXCL with O_NOFOLLOW fails when anything, a link included, already sits at path, so an
  // existing file is never overwritten.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  // Handed over before any byte is written, so the user never reads a file
  // that root still owns.
  if (owner && fchown(fd.get(), owner->uid, owner->gid) != 0) {
    fd.reset();
    // The file this call created is removed, so a failed hand-over leaves no file behind.
    unlink(path.c_str());
    return false;
  }
  return write_all_and_close(std::move(fd), text);
}

std::optional<std::string> read_result_file_raw(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  if (read_all(fd.get(), out) != 0) return std::nullopt;
  return out;
}

void discard_result_file(const fs::path& path) { unlink(path.c_str()); }

std::string strip_error_prefixes(std::string_view text) {
  while (starts_with(text, kResultErrorPrefix)) text.remove_prefix(kResultErrorPrefix.size());
  return std::string(text);
}

SavedFileResult parse_quick_result(const std::optional<std::string>& raw) {
  if (!raw) return {false, {}};
  // An ok result returns what follows the prefix, without checking its UTF-8.
  if (starts_with(*raw, kResultOkPrefix)) return {true, raw->substr(kResultOkPrefix.size())};
  if (!is_valid_utf8(*raw)) return {false, {}};
  // Text with no error prefix is returned whole as the message; a missing file or invalid bytes
  // give a failure with an empty message.
  return {false, strip_error_prefixes(*raw)};
}

SavedFileResult read_quick_result(const fs::path& path) {
  return parse_quick_result(read_result_file_raw(path));
}

SavedFileResult parse_watch_result(const std::optional<std::string>& raw) {
  // Unlike the quick variant, a missing file or invalid bytes give kConverterEndedText instead of
  // an empty message.
  if (!raw || (!starts_with(*raw, kResultOkPrefix) && !is_valid_utf8(*raw)))
    return {false, kConverterEndedText};
  return parse_quick_result(raw);
}

SavedFileResult read_watch_result(const fs::path& path) {
  return parse_watch_result(read_result_file_raw(path));
}

ConvertResult parse_convert_result(const std::optional<std::string>& raw, bool output_exists) {
  if (raw && is_valid_utf8(*raw)) {
    // Success needs the text to be exactly the ok prefix and the output to exist; an ok prefix
    // followed by anything, or one without the output, fails with kConverterEndedText.
    if (*raw == kResultOkPrefix && output_exists) return {ConvertOutcome::kOk, {}};
    if (starts_with(*raw, kResultErrorPrefix)) {
      std::string message = raw->substr(kResultErrorPrefix.size());
      // Only one error prefix is removed here, unlike strip_error_prefixes.
      if (message == kPasswordNeededCode) return {ConvertOutcome::kPasswordNeeded, message};
      return {ConvertOutcome::kFailed, message};
    }
  }
  return {ConvertOutcome::kFailed, kConverterEndedText};
}

ConvertResult read_convert_result(const fs::path& path, const fs::path& expected_output) {
  std::error_code ec;
  // An error, or a path that is not a regular file, counts as missing; a link to a regular file
  // counts as present.
  bool exists = fs::is_regular_file(expected_output, ec);
  return parse_convert_result(read_result_file_raw(path), exists);
}

std::string read_elevated_result(const fs::path& path) {
  std::optional<std::string> raw = read_result_file_raw(path);
  return raw ? lossy_utf8(*raw) : std::string();
}

}  // namespace util
