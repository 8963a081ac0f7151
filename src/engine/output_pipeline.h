// The output pipeline: the one road from a list of pages and the output
// options to a saved PDF file.
//
// Stages, in order: checks, page selection, assembly (a byte copy when the
// pages are one whole file unturned, else qpdf --pages), orientation, crop
// and several pages per sheet (PDFium), letterhead underlay, overlays,
// colour, per-file bookmarks, compression and encryption, and the final
// placement. Bookmarks come after the colour stage: a gray rebuild replaces
// pages, and bookmarks made earlier would point at pages that are gone.
//
// Every file of a run lives in the data folder's `work` and is removed on
// every way out. The target is written only by the last step: a temporary
// file beside it, created exclusively (a planted link is never followed),
// then renamed. How it meets a file already at the target is the caller's
// choice (OutputTarget): a path the user chose to overwrite is replaced; a
// name chosen free is never replaced, whenever the other file appeared, and
// the output takes the next free number after it instead. The result is the
// path written. A run whose save is stopped ends at its next stage with a
// kStopped error and places nothing (save_set.h).
//
// Runs on the caller's thread and blocks it; several runs may go on at once.
// PDFium work takes the engine lock itself; none is held while qpdf runs.
// The open password goes to qpdf in memory only, never on a command line,
// into a message or into the log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/free_names.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/saving/save_set.h"
#include "util/result.h"

namespace engine {

// An output run given no page (an empty list, a split into no part).
inline constexpr const char* kNoPagesToOutputText = "沒有任何頁面可以輸出";
inline constexpr const char* kEmptyPasswordText = "已勾選開啟密碼，但密碼是空的";
inline constexpr const char* kCropTooSmallText = "裁切的寬、高要大於 0";
inline constexpr const char* kNoLetterheadText = "找不到信紙底圖檔案";

// Where the output goes.
class OutputTarget {
 public:
  // A path the caller chose to overwrite (a save-as the user confirmed, a
  // file of its own): a file there is replaced.
  OutputTarget(std::filesystem::path replaced) : path_(std::move(replaced)) {}
  // A name chosen because it was free: a file that took it meanwhile keeps
  // it, and the output goes to the next free number beside it.
  OutputTarget(config::FreeName free) : path_(free.path()), free_name_(std::move(free)) {}

  const std::filesystem::path& path() const { return path_; }
  const std::optional<config::FreeName>& free_name() const { return free_name_; }

  // The save this output belongs to: the file goes in through it, and the
  // run ends early once it is stopped.
  OutputTarget& within(std::shared_ptr<SaveSet> save) {
    save_ = std::move(save);
    return *this;
  }
  SaveSet* save() const { return save_.get(); }
  // Whether the run should end now (its save stopped).
  bool stopped() const { return output_stopped(save_.get()); }

 private:
  std::filesystem::path path_;
  std::optional<config::FreeName> free_name_;
  std::shared_ptr<SaveSet> save_;
};

// qpdf's warnings of the run (a repaired input, say) go to *warnings when
// given, for the caller's log (log_pipeline_warnings); they do not fail it.
util::Result<std::filesystem::path> run_output_pipeline(
    const std::vector<config::PageRef>& pages, const config::OutputOptions& options,
    const OutputTarget& target, const config::BookmarkTitles& titles,
    std::vector<std::string>* warnings = nullptr);

// The same without bookmarks.
util::Result<std::filesystem::path> run_output_pipeline_plain(
    const std::vector<config::PageRef>& pages, const config::OutputOptions& options,
    const OutputTarget& target, std::vector<std::string>* warnings = nullptr);

}  // namespace engine
