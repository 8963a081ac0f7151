// The pure decisions of the output pipeline: which qpdf arguments each stage
// passes, where the bookmarks go, how a crop box maps onto a rotated page,
// which grid several pages per sheet use. Nothing here touches a file, qpdf
// or PDFium, so every rule is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/navigation/bookmarks.h"
#include "util/result.h"

namespace engine {

namespace fs = std::filesystem;

// Millimetres to points.
inline constexpr float kPointsPerMm = 2.8346457f;

// A rotation in degrees taken into 0..359.
int normalized_rotation(int32_t degrees);

// Whether the pages are the whole first source file in order, unturned, so
// the output starts as a byte copy of it.
bool is_plain_copy(const std::vector<config::PageRef>& pages, uint64_t first_source_page_count);

// `first --pages <file> <runs> ... -- [--rotate=+A:positions ...] out`.
std::vector<std::string> assembly_args(const std::vector<config::PageRef>& pages,
                                       const fs::path& out);

// One bookmark per source file at its first output page, titled from the
// map or "第 {} 份"; empty when fewer than two files take part.
std::vector<BookmarkEntry> file_bookmark_entries(const std::vector<config::PageRef>& pages,
                                                 const config::BookmarkTitles& titles);

// For each page, the index of its file's entry among file_bookmark_entries'
// (the files in the order of their first page).
std::vector<uint32_t> file_bookmark_owners(const std::vector<config::PageRef>& pages);

// The JPEG quality of a size level (1: 80, any other: 50), and the qpdf
// options of its compression: none for level 0; --jpeg-quality only when
// this qpdf knows it.
inline int jpeg_quality_for(uint8_t size) { return size == 1 ? 80 : 50; }
std::vector<std::string> compression_options(uint8_t size, bool jpeg_quality_known);

// Compression and encryption of the final stage. `args` is empty when there
// is nothing to do; otherwise it runs qpdf with `job_json` for the encryption
// (see run_qpdf_job), which is empty when the output is not encrypted.
struct FinalStagePlan {
  std::vector<std::string> args;
  std::string job_json;
  bool encrypted = false;
};
inline constexpr const char* kPasswordNotTextText = "密碼有無法辨識的字元";
util::Result<FinalStagePlan> final_stage_plan(const config::OutputOptions& options,
                                              const fs::path& in, const fs::path& out,
                                              const std::string& owner_password,
                                              bool jpeg_quality_known);
bool wants_encryption(const config::OutputOptions& options);

// Makes the final stage write object streams (for a working copy PDFium
// saved, which has none): added to its arguments, or a plain qpdf rewrite
// of `in` into `out` when it had nothing to do.
void add_object_streams(FinalStagePlan& plan, const fs::path& in, const fs::path& out);

// A page box: left, bottom, right, top in the page's own coordinates.
struct PageBox {
  float l = 0, b = 0, r = 0, t = 0;
};

// The new media and crop box of a page for a crop given from the displayed
// top-left corner (points): left L, top T, width W, height H. The page shows
// as displayed_w x displayed_h and is turned by `quarter_turns` clockwise.
// nullopt: the crop misses the page, which then stays as it is.
std::optional<PageBox> crop_page_box(const PageBox& box, float displayed_w, float displayed_h,
                                     int quarter_turns, float left, float top, float width,
                                     float height);

// The sheet and grid for several pages per sheet, from page 1's size.
struct NupLayout {
  float sheet_w = 0, sheet_h = 0;
  size_t across = 1, down = 1;
};
NupLayout nup_layout(unsigned nup, float page1_w, float page1_h);

// The temporary name beside the target: the extension becomes
// "<pid>.<counter>.tmp" (report.pdf -> report.4711.0.tmp).
fs::path temporary_target(const fs::path& target, long pid, uint32_t counter);

}  // namespace engine
