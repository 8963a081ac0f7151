/*
 * Turns the chosen pages and output options into qpdf argument lists, bookmark entries, crop
 * boxes, sheet grids and temporary names, without touching any file. assembly_args groups adjacent
 * pages of one source into page runs and collects rotations by output position.
 * file_bookmark_entries and file_bookmark_owners walk the same pages with the same path keys in
 * the same first-seen order, so a page's owner index is the position of its file's entry.
 * final_stage_plan joins the compression options with a JSON encryption job, and
 * add_object_streams can then extend that plan in place.
 */
#include "engine/pipeline_plan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "config/output_options.h"
#include "engine/navigation/bookmarks.h"
#include "engine/qpdf/qpdf_runner.h"

namespace engine {
namespace {

// Comma-separated decimals with no trailing comma; {2, 5} gives "2,5" and an empty list gives an
// empty string.
std::string join(const std::vector<uint64_t>& numbers) {
  std::string out;
  for (uint64_t n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// "a" or "a-b" per run of pages whose index rises by exactly one.
std::string page_runs(const std::vector<config::PageRef>& pages, size_t begin, size_t end) {
  std::string out;
  size_t i = begin;
  while (i < end) {
    size_t j = i;
    while (j + 1 < end && pages[j + 1].page_index == pages[j].page_index + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(pages[i].page_index + 1);
    if (j > i) out += "-" + std::to_string(pages[j].page_index + 1);
    i = j + 1;
  }
  return out;
}

}  // namespace

// C++ % keeps the dividend's sign, so -90 stays -90 and is lifted to 270, while 450 gives 90.
int normalized_rotation(int32_t degrees) {
  int r = static_cast<int>(degrees % 360);
  return r < 0 ? r + 360 : r;
}

bool is_plain_copy(const std::vector<config::PageRef>& pages, uint64_t first_source_page_count) {
  // A page count other than the first source's rules out a copy at once, so an empty list, a
  // subset or a longer list goes to assembly.
  if (pages.empty() || pages.size() != first_source_page_count) return false;
  const auto& first = pages.front().source_path;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!config::same_path(pages[i].source_path.native(), first.native())) return false;
    // Output page i must be the source's page i unturned; any reordering, skip or turn needs
    // qpdf's page assembly.
    if (pages[i].page_index != i || pages[i].rotation != 0) return false;
  }
  return true;
}

std::vector<std::string> assembly_args(const std::vector<config::PageRef>& pages,
                                       const fs::path& out) {
  std::vector<std::string> args;
  // No pages give no arguments at all rather than a command with nothing to take.
  if (pages.empty()) return args;
  args.push_back(path_to_qpdf_arg(pages.front().source_path));
  args.push_back("--pages");
  size_t i = 0;
  // Each run of adjacent pages from one source becomes a file and its ranges; a source that comes
  // back gets another pair, e.g. A1,A2,B1,A3 gives A "1-2", B "1", A "3".
  while (i < pages.size()) {
    size_t end = i + 1;
    while (end < pages.size() &&
           config::same_path(pages[end].source_path.native(), pages[i].source_path.native()))
      ++end;
    args.push_back(path_to_qpdf_arg(pages[i].source_path));
    args.push_back(page_runs(pages, i, end));
    i = end;
  }
  args.push_back("--");
  // Rotations are given by output position, one flag per angle, and the + adds to each page's own
  // rotation: pages turned 90 at positions 1 and 3 give --rotate=+90:1,3, and unturned pages get
  // no flag.
  for (int angle : {90, 180, 270}) {
    std::vector<uint64_t> positions;
    for (size_t p = 0; p < pages.size(); ++p)
      if (normalized_rotation(pages[p].rotation) == angle) positions.push_back(p + 1);
    if (!positions.empty())
      args.push_back("--rotate=+" + std::to_string(angle) + ":" + join(positions));
  }
  args.push_back(path_to_qpdf_arg(out));
  return args;
}

std::vector<BookmarkEntry> file_bookmark_entries(const std::vector<config::PageRef>& pages,
                                                 const config::BookmarkTitles& titles) {
  std::vector<BookmarkEntry> entries;
  std::vector<std::string> seen;  // path keys
  for (size_t p = 0; p < pages.size(); ++p) {
    std::string key = config::path_key(pages[p].source_path.native());
    // Only a file's first page makes an entry, so its bookmark points at that file's first output
    // position p.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    auto it = titles.find(pages[p].source_path);
    std::string title =
        it != titles.end() ? it->second : "第 " + std::to_string(entries.size() + 1) + " 份";
    entries.push_back({std::move(title), p});
  }
  // With a single source file, or none, no per-file bookmarks are made.
  if (entries.size() < 2) entries.clear();
  return entries;
}

std::vector<uint32_t> file_bookmark_owners(const std::vector<config::PageRef>& pages) {
  std::vector<uint32_t> owners;
  std::vector<std::string> seen;  // path keys, in the entries' order
  for (const config::PageRef& page : pages) {
    std::string key = config::path_key(page.source_path.native());
    auto found = std::find(seen.begin(), seen.end(), key);
    // For a new key the distance equals seen.size(), the index it is about to take; sources A, B,
    // A give owners 0, 1, 0.
    owners.push_back(static_cast<uint32_t>(found - seen.begin()));
    if (found == seen.end()) seen.push_back(std::move(key));
  }
  return owners;
}

bool wants_encryption(const config::OutputOptions& options) {
  // Any restriction alone turns encryption on, even without an open password.
  return options.pw_on || options.no_print || options.no_copy;
}

std::vector<std::string> compression_options(uint8_t size, bool jpeg_quality_known) {
  // Level 0 asks for no compression options, so without encryption the final stage has nothing to
  // run.
  if (size == 0) return {};
  std::vector<std::string> options = {"--object-streams=generate", "--recompress-flate",
                                      "--compression-level=9", "--optimize-images"};
  // qpdf 11.3 has no --jpeg-quality: its own quality is used then.
  if (jpeg_quality_known)
    options.push_back("--jpeg-quality=" + std::to_string(jpeg_quality_for(size)));
  return options;
}

util::Result<FinalStagePlan> final_stage_plan(const config::OutputOptions& options,
                                              const fs::path& in, const fs::path& out,
                                              const std::string& owner_password,
                                              bool jpeg_quality_known) {
  FinalStagePlan plan;
  std::vector<std::string> middle = compression_options(options.size, jpeg_quality_known);
  if (wants_encryption(options)) {
    nlohmann::json restrictions = nlohmann::json::object();
    if (options.no_print) restrictions["print"] = "none";
    if (options.no_copy) restrictions["extract"] = "n";
    // Modification is always barred when encrypting; printing and extraction are barred only when
    // asked.
    restrictions["modify"] = "none";
    nlohmann::json job = {{"encrypt",
                           {{"userPassword", options.pw_on ? options.open_pw : std::string()},
                            {"ownerPassword", owner_password},
                            {"256bit", restrictions}}}};
    // A password that is not valid UTF-8 cannot be a JSON string, and
    // replacing its bad bytes would lock the file with a password nobody
    // typed: refuse it.
    try {
      plan.job_json = job.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      return util::make_error(kPasswordNotTextText);
    }
    plan.encrypted = true;
    // The job text stays in job_json; only the argument naming the job goes among the options,
    // after the compression ones.
    middle.push_back(kJobFileArgument);
  }
  // Nothing to compress or encrypt: args stays empty, the sign for the caller to skip qpdf.
  if (middle.empty()) return plan;
  plan.args.push_back(path_to_qpdf_arg(in));
  plan.args.insert(plan.args.end(), middle.begin(), middle.end());
  plan.args.push_back(path_to_qpdf_arg(out));
  return plan;
}

void add_object_streams(FinalStagePlan& plan, const fs::path& in, const fs::path& out) {
  const std::string generate = "--object-streams=generate";
  // An empty plan had nothing to do, so it becomes a bare rewrite of in into out with object
  // streams.
  if (plan.args.empty()) {
    plan.args = {path_to_qpdf_arg(in), generate, path_to_qpdf_arg(out)};
    return;
  }
  // Inserted just after the input path, and not at all when compression already asked for it, so
  // the flag never appears twice.
  if (std::find(plan.args.begin(), plan.args.end(), generate) == plan.args.end())
    plan.args.insert(plan.args.begin() + 1, generate);
}

std::optional<PageBox> crop_page_box(const PageBox& box, float displayed_w, float displayed_h,
                                     int quarter_turns, float left, float top, float width,
                                     float height) {
  // The crop is the part of the given rectangle that lies on the page: a
  // negative left or top offset must not grow the page past its edge.
  const float lc = std::max(left, 0.0f);
  // Clipped in displayed coordinates with y rising from the bottom: on a 600x800 display, left
  // -10, top 100, width 200, height 300 give lc 0, rc 190, tc 700, bc 400.
  const float rc = std::min(left + width, displayed_w);
  const float tc = std::min(displayed_h - top, displayed_h);
  const float bc = std::max(displayed_h - top - height, 0.0f);
  // An empty or inverted rectangle means the crop lies wholly off the page.
  if (lc >= rc || bc >= tc) return std::nullopt;
  // Takes a displayed point back into the page's own coordinates for each clockwise quarter turn;
  // with one turn the displayed x runs up from box.b and the displayed y runs left from box.r.
  auto map = [&](float x, float y) -> std::pair<float, float> {
    switch (quarter_turns) {
      case 1: return {box.r - y, box.b + x};
      case 2: return {box.r - x, box.t - y};
      case 3: return {box.l + y, box.t - x};
      default: return {box.l + x, box.b + y};
    }
  };
  auto [x1, y1] = map(lc, bc);
  auto [x2, y2] = map(rc, tc);
  // The turn can swap which corner is lower-left, so min and max rebuild an ordered box.
  return PageBox{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

NupLayout nup_layout(unsigned nup, float w, float h) {
  // A square page counts as upright, which is what preview_head_pages relies on when it passes 1 x
  // 1.
  const bool upright = h >= w;
  NupLayout l;
  // Four-up keeps page 1's sheet orientation with a 2 x 2 grid.
  if (nup == 4) {
    l.sheet_w = w;
    l.sheet_h = h;
    l.across = 2;
    l.down = 2;
    return l;
  }
  // Other counts swap the sheet's sides and put the longer row across an upright page: upright
  // 2-up gives 2 across by 1 down, a landscape 6-up gives 2 across by 3 down, and any count other
  // than 2 or 6 gives a 4 by 2 grid.
  l.sheet_w = h;
  l.sheet_h = w;
  size_t many = nup == 2 ? 2 : nup == 6 ? 3 : 4;
  size_t few = nup == 2 ? 1 : 2;
  l.across = upright ? many : few;
  l.down = upright ? few : many;
  return l;
}

fs::path temporary_target(const fs::path& target, long pid, uint32_t counter) {
  fs::path t = target;
  // replace_extension swaps only the last extension and appends one when the target has none;
  // different pid or counter values give different names beside the same target.
  t.replace_extension(std::to_string(pid) + "." + std::to_string(counter) + ".tmp");
  return t;
}

}  // namespace engine
