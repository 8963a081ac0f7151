// What the user sees of a failed output run.
//
// qpdf names the files it was given, and most of those are the run's own
// working files in the data folder's `work` folder: names that mean nothing
// to the user. Messages leave with the user's document name in their place;
// the full text (qpdf's whole standard error) goes to the log only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engine {

// A file that qpdf wrote (and reported as done) has fewer pages than its
// input: "PDF 處理失敗：處理後只剩 {after} 頁，原有 {before} 頁（檔案可能損壞）".
std::string pages_lost_text(uint32_t before, uint32_t after);

// A page PDFium cannot load, counted from 0: "第 {index + 1} 頁損壞".
std::string damaged_page_text(uint64_t index);

// Every "<work_folder>/<name>" in text, with name made of letters, digits,
// '.', '_' and '-' (and "/" between such names: a file in a folder of work
// files), replaced by document_name.
std::string replace_work_paths(const std::string& text, const std::filesystem::path& work_folder,
                               const std::string& document_name);

// Every source path in text replaced by that file's name (longer paths
// first, so one that begins another is not cut in two).
std::string name_source_files(std::string text, std::vector<std::filesystem::path> sources);

// The error as the user sees it: work paths replaced by the target's file
// name. Its detail, when there is one, is logged first.
util::Error user_facing_error(util::Error error, const std::filesystem::path& target);

// Whether a reason is a library's own text (qpdf's English) rather than the
// program's words: ASCII letters, and nothing outside ASCII.
bool is_library_text(std::string_view reason);

// What every output run (a split's parts too) shows of its failure. A
// refusal whose reason is qpdf's own text becomes "PDF 處理失敗：{name}：
// 檔案內容無法處理", {name} the source qpdf named (by its file name) unless
// that is a file of the data folder (a received job, a conversion), else
// the document's name (`document_name`, else the target's file name); the
// whole text goes to the log. Any other text gets its sources named by
// name_source_files and then goes through user_facing_error.
util::Error output_error_for_user(util::Error error, std::vector<std::filesystem::path> sources,
                                  const std::filesystem::path& target,
                                  const std::string& document_name = {});

// A run's qpdf warnings, one log entry per qpdf run, named by the target:
// work files named by the target, a line that an earlier run said already
// left out.
void log_pipeline_warnings(const std::vector<std::string>& warnings,
                           const std::filesystem::path& target);

}  // namespace engine
