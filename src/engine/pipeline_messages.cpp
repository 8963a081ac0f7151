#include "engine/pipeline_messages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <utility>

#include "engine/qpdf/qpdf_runner.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

bool is_work_name_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '.' || c == '_' || c == '-';
}

// A file of the data folder (a received job in the inbox, a conversion, a
// work file) has a name that means nothing to the user.
bool is_working_file(const fs::path& path) {
  std::string folder = util::data_folder().path.native();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  const std::string& p = path.native();
  return p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
         p[folder.size()] == '/';
}

}  // namespace

std::string damaged_page_text(uint64_t index) {
  return "第 " + std::to_string(index + 1) + " 頁損壞";
}

std::string pages_lost_text(uint32_t before, uint32_t after) {
  return "PDF 處理失敗：處理後只剩 " + std::to_string(after) + " 頁，原有 " +
         std::to_string(before) + " 頁（檔案可能損壞）";
}

std::string replace_work_paths(const std::string& text, const fs::path& work_folder,
                               const std::string& document_name) {
  std::string folder = work_folder.native();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return text;
  const std::string prefix = folder + "/";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, from)) {
    size_t end = at + prefix.size();
    while (end < text.size() && is_work_name_char(text[end])) ++end;
    // A file in a folder of work files (a split's parts) is a work file too.
    while (end > at + prefix.size() && end + 1 < text.size() && text[end] == '/' &&
           is_work_name_char(text[end + 1])) {
      ++end;
      while (end < text.size() && is_work_name_char(text[end])) ++end;
    }
    if (end == at + prefix.size()) {
      // The folder alone, without a file name: leave it.
      out.append(text, from, end - from);
      from = end;
      continue;
    }
    out.append(text, from, at - from);
    out += document_name;
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string name_source_files(std::string text, std::vector<fs::path> sources) {
  std::sort(sources.begin(), sources.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  for (const fs::path& source : sources) {
    const std::string& path = source.native();
    if (path.empty() || !source.has_parent_path()) continue;
    const std::string name = util::lossy_utf8(source.filename().native());
    for (size_t at = text.find(path); at != std::string::npos;
         at = text.find(path, at + name.size()))
      text.replace(at, path.size(), name);
  }
  return text;
}

util::Error user_facing_error(util::Error error, const fs::path& target) {
  if (!error.detail.empty())
    util::append_log("輸出失敗：" + error.text + "；" + util::flatten_line_breaks(error.detail));
  const fs::path work = util::data_subfolder("work").path;
  const std::string name = target.filename().string();
  error.text = replace_work_paths(error.text, work, name);
  error.detail = replace_work_paths(error.detail, work, name);
  return error;
}

bool is_library_text(std::string_view reason) {
  bool letters = false;
  for (char c : reason) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    letters = letters || std::isalpha(u);
  }
  return letters;
}

namespace {

// The program's words for a qpdf refusal in its own text, or nothing when
// the reason is the program's already.
std::optional<std::string> own_words_for(const std::string& text,
                                         const std::vector<fs::path>& sources,
                                         const std::string& document_name) {
  const std::string prefix = kQpdfFailedPrefix;
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  std::string reason = text.substr(prefix.size());
  // The file qpdf names first, where it is one of the sources.
  std::string named = document_name;
  size_t first = std::string::npos;
  for (const fs::path& source : sources) {
    const size_t at = source.native().empty() ? std::string::npos : reason.find(source.native());
    if (at < first) {
      first = at;
      // The user knows a received job by the document's name.
      named = is_working_file(source) && !document_name.empty()
                  ? document_name
                  : util::lossy_utf8(source.filename().native());
    }
  }
  std::string bare = name_source_files(reason, sources);
  for (const fs::path& source : sources) {
    const std::string name = util::lossy_utf8(source.filename().native());
    for (size_t at = bare.find(name); !name.empty() && at != std::string::npos;
         at = bare.find(name, at))
      bare.erase(at, name.size());
  }
  bare = replace_work_paths(bare, util::data_subfolder("work").path, "");
  if (reason != kQpdfInternalText && !is_library_text(bare)) return std::nullopt;
  return prefix + named + "：" + kQpdfInternalText;
}

}  // namespace

util::Error output_error_for_user(util::Error error, std::vector<fs::path> sources,
                                  const fs::path& target, const std::string& document_name) {
  const std::string name =
      document_name.empty() ? util::lossy_utf8(target.filename().native()) : document_name;
  if (auto own = own_words_for(error.text, sources, name)) {
    util::append_log("輸出失敗：" + error.text +
                     (error.detail.empty() ? "" : "；" + util::flatten_line_breaks(error.detail)));
    return util::Error{std::move(*own), {}, error.kind};
  }
  // qpdf names the sources by the paths it was given; the user knows
  // their names, and a received job by the document's.
  std::sort(sources.begin(), sources.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& source : sources) {
    if (!is_working_file(source)) continue;
    const std::string& path = source.native();
    for (size_t at = error.text.find(path); at != std::string::npos;
         at = error.text.find(path, at + name.size()))
      error.text.replace(at, path.size(), name);
  }
  error.text = name_source_files(std::move(error.text), std::move(sources));
  return user_facing_error(std::move(error), target);
}

namespace {

// qpdf's "WARNING: <file>: <what>" without its file, which differs between
// a run and its rounds on PDFium's copies ("(object 5 0, offset 9): …"
// stays: it says where in the file).
std::string warning_without_file(const std::string& line) {
  constexpr std::string_view kWarning = "WARNING: ";
  if (line.rfind(kWarning, 0) != 0) return line;
  const size_t end = line.find_first_of(":(", kWarning.size());
  if (end == std::string::npos) return line;
  return std::string(kWarning) + line.substr(end);
}

}  // namespace

void log_pipeline_warnings(const std::vector<std::string>& warnings,
                           const std::filesystem::path& target) {
  // A run tried again on PDFium's copies repeats its warnings about each
  // copy: with the work files named by the target, each line is logged once.
  const fs::path work = util::data_subfolder("work").path;
  const std::string name = util::lossy_utf8(target.filename().native());
  std::vector<std::string> seen;
  for (const auto& w : warnings) {
    std::string entry;
    const std::string text = replace_work_paths(w, work, name);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line(util::trim_white_space(std::string_view(text).substr(start, end - start)));
      start = end + 1;
      if (line.empty()) continue;
      std::string key = warning_without_file(line);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      entry += (entry.empty() ? "" : " ") + line;
    }
    if (!entry.empty())
      util::append_log("qpdf 警告（" + name + "）：" + util::flatten_line_breaks(entry));
  }
}

}  // namespace engine
