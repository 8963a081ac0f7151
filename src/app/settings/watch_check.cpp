/*
 * Decides whether a watch-folder pair may be watched, and gives the line shown for each result.
 * check_watch_folders trims both texts, then tests the source, then the output, then whether they
 * are the same, so the first failing test names the result. comparable normalises paths by text
 * alone, without looking at the disk, before the equality test.
 */
#include "app/settings/watch_check.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace app {

namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// "/a/b/" and "/a//b" are "/a/b"; "/" stays "/".
fs::path comparable(std::string_view text) {
  fs::path p = fs::path(std::string(text)).lexically_normal();
  // lexically_normal keeps a trailing slash as an empty filename. Dropping it makes "/a/b/" equal
  // "/a/b", while "/" has no relative path and is kept.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

WatchCheck check_watch_folders(std::string_view source_text, std::string_view output_text) {
  std::string_view source = trimmed(source_text);
  std::string_view output = trimmed(output_text);
  std::error_code ec;
  // The agent runs in another working folder: a relative source would be
  // some other folder there.
  if (source.empty() || !fs::path(std::string(source)).is_absolute()) return WatchCheck::kNoSource;
  // symlink_status does not follow a link, so a link to a folder is not a directory here. Any
  // error, such as a missing path, counts as no source.
  fs::file_status st = fs::symlink_status(fs::path(std::string(source)), ec);
  if (ec || !fs::is_directory(st)) return WatchCheck::kNoSource;
  if (output.empty() || !fs::path(std::string(output)).is_absolute()) return WatchCheck::kNoOutput;
  if (comparable(source) == comparable(output)) return WatchCheck::kSameFolder;
  return WatchCheck::kOk;
}

const char* watch_check_text(WatchCheck check) {
  switch (check) {
    case WatchCheck::kNoSource: return "請選擇存在的來源資料夾";
    case WatchCheck::kNoOutput: return "請選擇輸出資料夾";
    case WatchCheck::kSameFolder: return "來源與輸出不能是同一個資料夾";
    case WatchCheck::kOk: break;
  }
  // kOk, and any value outside the listed cases, fall through to this explanatory line.
  return "轉好的原檔會移到來源裡的「已轉檔」，失敗的移到「轉檔失敗」；由背景的收件程式負責";
}

}  // namespace app
