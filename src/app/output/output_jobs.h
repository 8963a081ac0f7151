// The window's four output jobs: saving into the save folder (one file per
// document, or split into several), page images, saving under a chosen name
// and printing on paper.
//
// Each job gets copies of everything it needs (the window may change its
// documents and options while it runs) and ends with one JobFinished. The
// bodies are plain functions of their inputs and an OutputEngine, so tests
// run them with a fake engine; the threads send the result and ask for a
// repaint. A job's open password and restrictions live only in its copy of
// the options: they are wiped when the job ends and never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ui_event.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "util/result.h"

namespace app {

namespace fs = std::filesystem;

// One document of a save job: its name (output_name, as the user left it;
// the job cleans it once into the files' stem and the overlays' document
// name) and pages.
struct DocumentToSave {
  std::string name;
  std::vector<PageRef> pages;
};

struct SaveJob {
  std::vector<DocumentToSave> documents;
  config::OutputOptions options;
  fs::path folder;
  config::BookmarkTitles titles;  // empty: no bookmarks per source
  uint8_t split = 0;              // 0 none, 1 every split_n pages, 2 by split_ranges
  uint32_t split_n = 1;
  std::string split_ranges;
  std::vector<std::vector<PageRef>> page_lists;
};

struct ImageExportJob {
  std::string name;  // output_name, cleaned by the job as a save's is
  std::vector<PageRef> pages;
  config::OutputOptions options;
  fs::path folder;
  uint32_t dpi = 200;
  uint8_t format = 0;  // 0 PNG, 1 JPG
  std::vector<std::vector<PageRef>> page_lists;
};

struct SaveAsJob {
  std::vector<PageRef> pages;
  config::OutputOptions options;
  fs::path target;
  config::BookmarkTitles titles;
  std::vector<std::vector<PageRef>> page_lists;
};

struct PrintJob {
  std::string name;  // the document's name as it is: the print job's name
  std::vector<PageRef> pages;
  config::OutputOptions options;
  config::PrintSettings printer;
  std::vector<std::vector<PageRef>> page_lists;
};

using OutputJob = std::variant<SaveJob, ImageExportJob, SaveAsJob, PrintJob>;

// What the jobs need of the PDF engine and the file system; real_output_engine()
// wires the real ones.
struct OutputEngine {
  // The path written, or the error text. A path target is replaced (a
  // confirmed save-as, a work file); a free name is never (the path written
  // is then the next free name).
  std::function<util::Result<fs::path>(const std::vector<PageRef>&, const config::OutputOptions&,
                                       const engine::OutputTarget& target,
                                       const config::BookmarkTitles&)>
      run_pipeline;
  // The parts of a split, parts[k] to targets[k], cut from the document
  // at once; the paths written. Unset: run_pipeline per part.
  std::function<util::Result<std::vector<fs::path>>(
      const std::vector<std::vector<PageRef>>& parts, const config::OutputOptions&,
      const std::vector<engine::OutputTarget>& targets, const config::BookmarkTitles&)>
      run_split;
  std::function<util::Result<std::vector<fs::path>>(const fs::path& pdf, const fs::path& folder,
                                                    const std::string& stem, uint8_t format,
                                                    uint32_t dpi)>
      export_images;
  // The number of pages sent, or the error text.
  std::function<util::Result<uint32_t>(const fs::path& pdf, const std::string& job_name,
                                       const config::PrintSettings&)>
      print_pdf;
  // A fresh path in the data folder's work folder.
  std::function<fs::path(const std::string& ext)> work_file;
};

OutputEngine real_output_engine();

// The job bodies: each returns the one report of its job. Each document of
// a save is whole or absent: when one of its files (a split's parts) fails,
// or the window's exit stops it before its last file is in place
// (engine::SaveSet), the files it wrote are removed, so a retry names its
// files as a first save would. The documents saved before stay: a save
// that fails reports them in its outputs and page lists, to be recorded as
// any save's are.
JobFinished run_save_documents(const SaveJob& job, const OutputEngine& engine);
JobFinished run_export_page_images(const ImageExportJob& job, const OutputEngine& engine);
JobFinished run_save_as_file(const SaveAsJob& job, const OutputEngine& engine);
JobFinished run_print_to_paper(const PrintJob& job, const OutputEngine& engine);
JobFinished run_output_job(const OutputJob& job, const OutputEngine& engine);

// Thread body: runs the job, wipes its password, sends the report and asks
// for a repaint.
struct JobLink;
void output_job_thread(OutputJob job, const OutputEngine& engine, const JobLink& link);

// Added to the message of a split that failed: none of its parts stays (a
// set cut short would pass for a whole one).
inline constexpr const char* kPartsRemovedText = "，已寫出的部分都已移除";

// The size of a byte count as the save message shows it: "1023 B", "2 KB"
// (whole kilobytes, a tie to the even one), "1.0 MB".
std::string size_text(uint64_t bytes);

// The report of a successful save: "已儲存 {name}（{size}）" for one file,
// "已儲存 {n} 份（共 {size}）" otherwise. Sizes are read now; an unreadable
// one counts 0.
std::string saved_message(const std::vector<fs::path>& written);

// The last path component as display text (invalid UTF-8 replaced).
std::string display_file_name(const fs::path& path);

}  // namespace app
