// The output jobs' engine: the PDF engine, printing through CUPS and the
// data folder's work files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/output/output_jobs.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "engine/page_images.h"
#include "engine/pipeline_messages.h"
#include "engine/split_output.h"
#include "print/print_to_paper.h"
#include "util/data_folder.h"
#include "util/result.h"

namespace app {

// Wires the OutputEngine to the real calls; each lambda only forwards to the engine, print or
// data-folder function, adding the warning log for pipeline runs.
OutputEngine real_output_engine() {
  OutputEngine e;
  e.run_pipeline = [](const std::vector<PageRef>& pages, const config::OutputOptions& options,
                      const engine::OutputTarget& target, const config::BookmarkTitles& titles) {
    // Warnings gathered during the run are logged under the target's path whether the run
    // succeeded or not; they never reach the returned result.
    std::vector<std::string> warnings;
    auto written = engine::run_output_pipeline(pages, options, target, titles, &warnings);
    engine::log_pipeline_warnings(warnings, target.path());
    return written;
  };
  e.run_split =
      [](const std::vector<std::vector<PageRef>>& parts, const config::OutputOptions& options,
         const std::vector<engine::OutputTarget>& targets, const config::BookmarkTitles& titles) {
        std::vector<std::string> warnings;
        auto written = engine::run_split_output(parts, options, targets, titles, &warnings);
        // All of a split's warnings are logged once, under the first target's path; with no
        // targets there is no path to name, so logging is skipped.
        if (!targets.empty()) engine::log_pipeline_warnings(warnings, targets.front().path());
        return written;
      };
  e.export_images = [](const fs::path& pdf, const fs::path& folder, const std::string& stem,
                       uint8_t format, uint32_t dpi) {
    return engine::export_page_images(pdf, folder, stem, format, dpi);
  };
  e.print_pdf = [](const fs::path& pdf, const std::string& job_name,
                   const config::PrintSettings& s) {
    // The returned count of pages sent goes into the print job's report.
    return print::print_pdf_to_printer(pdf, job_name, s, std::nullopt);
  };
  // Each call yields a fresh path; the image export and print jobs remove it after use.
  e.work_file = [](const std::string& ext) { return util::new_work_file_path(ext); };
  return e;
}

}  // namespace app
