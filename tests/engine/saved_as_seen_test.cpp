// What is saved is what is seen: each construct page goes through each
// output mode, and poppler's picture of the output is held against the page
// as the window draws it (PDFium, forms and annotations included), put
// through what the mode means: gray by its luminance, a sheet of pages
// scaled into its slot, a crop cut to its box, a letterhead under the page,
// a page without its backgrounds as the same page drawn with them white.
// Where poppler and PDFium already draw the source itself apart, that part
// of the page is not judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "background_pages.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "construct_pages.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_plan.h"
#include "engine/split_output.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "test_pdfs.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// The tolerances. PDFium (the window) and poppler (the judge) smooth the
// edges of marks and blend colours each their own way, so a picture of the
// source and one of a faithful output still differ a little; each number
// below allows that with a margin (the figures quoted are what the rows
// show today) and still fails a mark lost, added or recoloured by the save.

constexpr int kDpi = 72;
// Pixels a side of the cells judged: at kDpi the size of the construct
// pages' smallest marks, the 8-point corner squares, each of which lies
// across four cells.
constexpr int kCell = 8;
// A pixel lighter than this is paper: smoothing leaves the edge pixels of a
// mark a pale gray, which neither picture should count as ink.
constexpr double kPaperLuma = 235;
// Cells a mode may get wrong. No faithful output has any today; two leave
// room for a mark's edge inside a cell, where a change in either
// renderer's smoothing can tip the cell's ink across kMarkInk or kLostInk,
// while the smallest mark lost or added (a corner square: four cells)
// still fails.
constexpr int kFaultyCellsAllowed = 2;
// Beyond the faulty cells, one judged cell in this many may change its
// luminance past kLumaDrift (none does today): on pages inked all over
// (gradients, patterns, pictures) a change in either renderer's blending
// moves many cells at once, so the room grows with the page's judged
// cells, while a page gone black or white changes far more than one in
// fifty.
constexpr int kCellsPerOffLuma = 50;
// Where the two renderers already draw the source this far apart (share of
// inked pixels; mean luminance, of 255), the cell tells nothing of the save
// and is not judged.
constexpr double kSourceApartInk = 0.3;
constexpr double kSourceApartLuma = 40;
// A cell at least kMarkInk inked holds a mark, which the output must keep
// with more than kLostInk of the cell inked; a cell under kBlankInk is
// paper, which the output must keep under kAddedInk. The gaps between the
// pairs take up the edges that smoothing moves.
constexpr double kMarkInk = 0.25, kLostInk = 0.05;
constexpr double kBlankInk = 0.02, kAddedInk = 0.25;
// A cell keeps its mean luminance within this (of 255). Faithful outputs
// differ by up to 50 today, at marks' edges; a red mark turned black moves
// by 76. Gray is held by luminance too, so a colour made gray stays within.
constexpr double kLumaDrift = 60;
// At least one cell in this many must be judged (today at least 45 in 100
// are): where the renderers disagree on most of the source, the verdict
// says nothing.
constexpr int kCellsPerJudged = 3;
// Two pictures drawn by poppler differ in colour past this (of 255, in red,
// green or blue): per cell's mean when the page without its backgrounds is
// held against the output (no faithful cell today differs at all), per
// pixel when marks only tint a page inked all over. Less is the rounding
// of one renderer's blending, not a mark.
constexpr double kCellColourApart = 40;
constexpr int kPixelTintApart = 24;
// Pixels a side the cropped page may differ from the crop's box: the box is
// given in millimetres and drawn in whole pixels (60 mm is 170.08 points,
// drawn as 171 pixels today).
constexpr double kCropSidePixels = 2;

// poppler draws the page's visible box, as the window does, not its media box.
const std::vector<std::string> kVisibleBox = {"-cropbox"};
// The crop's box in millimetres from the page's top-left corner.
constexpr float kCropLeftMm = 5, kCropTopMm = 10, kCropSideMm = 60;

// The files a mode's options may name.
struct ModeFiles {
  fs::path letterhead;
  fs::path stamp;
};

// How a mode's output is made from the construct page.
enum class Saving {
  kPipeline,  // the page in each slot of a sheet (one slot but for 2-up and 4-up)
  kSplit,     // the page twice, split into two files; the first is judged
  kMerge,     // another file's page, then the page; the output's second page is judged
};

// What the output is held against: the page as the window draws it ...
enum class Against {
  kPage,                   // ... as it is
  kGrayPage,               // ... by its luminance, with no colour left, annotations' too
  kSheetSlots,             // ... in each slot of the sheet, found there by its ink
  kCroppedPage,            // ... cut to the crop's box, which is all of the output page
  kPageOnLetterhead,       // ... where the letterhead leaves paper
  kPageUnderMarks,         // ... showing through marks added on it, which are in view
  kPageWithoutBackground,  // ... drawn with its backgrounds white, in colour too
};

// One output mode the oracle runs: a new mode is one more row of modes().
struct OracleMode {
  const char* name;  // in the test names
  void (*set_options)(config::OutputOptions& o, const ModeFiles& files);
  Against against;
  int faulty_cells;  // the cells the mode may get wrong
  Saving saving = Saving::kPipeline;
  bool boxes_only = false;  // run only on the pages whose visible box is not the page
};

using Options = config::OutputOptions;

const std::vector<OracleMode>& modes() {
  static const std::vector<OracleMode> all = {
      {.name = "plain",
       .set_options = [](Options&, const ModeFiles&) {},
       .against = Against::kPage,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "gray",
       .set_options = [](Options& o, const ModeFiles&) { o.gray = true; },
       .against = Against::kGrayPage,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "two_up",
       .set_options = [](Options& o, const ModeFiles&) { o.nup = 2; },
       .against = Against::kSheetSlots,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "four_up",
       .set_options = [](Options& o, const ModeFiles&) { o.nup = 4; },
       .against = Against::kSheetSlots,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "crop",
       .set_options =
           [](Options& o, const ModeFiles&) {
             o.crop_on = true;
             o.crop_l = kCropLeftMm;
             o.crop_t = kCropTopMm;
             o.crop_w = o.crop_h = kCropSideMm;
           },
       .against = Against::kCroppedPage,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "letterhead",
       .set_options =
           [](Options& o, const ModeFiles& files) {
             o.paper_on = true;
             o.paper = files.letterhead.string();
           },
       .against = Against::kPageOnLetterhead,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "watermark",
       .set_options = [](Options& o, const ModeFiles&) { o.wm_on = true; },
       .against = Against::kPageUnderMarks,
       .faulty_cells = kFaultyCellsAllowed},
      {.name = "split",
       .set_options = [](Options&, const ModeFiles&) {},
       .against = Against::kPage,
       .faulty_cells = kFaultyCellsAllowed,
       .saving = Saving::kSplit},
      {.name = "merge",
       .set_options = [](Options&, const ModeFiles&) {},
       .against = Against::kPage,
       .faulty_cells = kFaultyCellsAllowed,
       .saving = Saving::kMerge},
      // The marks below sit in the visible box as the watermark's do: only
      // the pages with awkward boxes tell them apart.
      {.name = "page_numbers",
       .set_options = [](Options& o, const ModeFiles&) { o.num_on = true; },
       .against = Against::kPageUnderMarks,
       .faulty_cells = kFaultyCellsAllowed,
       .boxes_only = true},
      {.name = "header_footer",
       .set_options = [](Options& o, const ModeFiles&) { o.hf_on = true; },
       .against = Against::kPageUnderMarks,
       .faulty_cells = kFaultyCellsAllowed,
       .boxes_only = true},
      {.name = "stamp",
       .set_options =
           [](Options& o, const ModeFiles& files) {
             o.stamp_on = true;
             o.stamp = files.stamp.string();
             o.stamp_mm = 20;
             o.stamp_x = o.stamp_y = 10;
           },
       .against = Against::kPageUnderMarks,
       .faulty_cells = kFaultyCellsAllowed,
       .boxes_only = true},
      {.name = "no_background",
       .set_options = [](Options& o, const ModeFiles&) { o.nobg = true; },
       .against = Against::kPageWithoutBackground,
       .faulty_cells = kFaultyCellsAllowed},
  };
  return all;
}

double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
bool is_ink(Rgb c) { return luma(c) < kPaperLuma; }

// The ink share and mean luminance of a region of a picture; a region
// outside the picture reads as white paper.
struct CellLook {
  double ink = 0;
  double luma = 255;
};

CellLook look(const Raster& r, double x0, double y0, double x1, double y1) {
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int ix1 = std::min(r.width, static_cast<int>(std::ceil(x1)));
  const int iy1 = std::min(r.height, static_cast<int>(std::ceil(y1)));
  CellLook out;
  if (ix1 <= ix0 || iy1 <= iy0) return out;
  double ink = 0, sum = 0;
  for (int y = iy0; y < iy1; ++y)
    for (int x = ix0; x < ix1; ++x) {
      const Rgb c = r.at(x, y);
      ink += is_ink(c) ? 1 : 0;
      sum += luma(c);
    }
  const double n = static_cast<double>(ix1 - ix0) * (iy1 - iy0);
  return {ink / n, sum / n};
}

// The part of a picture in the region, as a picture of its own.
Raster part_of(const Raster& r, Region region) {
  Raster out;
  out.width = std::max(0, std::min(r.width, region.x1) - region.x0);
  out.height = std::max(0, std::min(r.height, region.y1) - region.y0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(r.at(region.x0 + x, region.y0 + y));
  return out;
}

// Source pixel (x, y) lands on output pixel (ox + sx·x, oy + sy·y).
struct Placement {
  double sx = 1, sy = 1, ox = 0, oy = 0;
};

// The source's ink box mapped onto the output's: the corner squares make
// both the page's own frame.
Placement placement_by_ink(const Raster& source, const Raster& output) {
  const Region s = bounding_box(source, is_ink), o = bounding_box(output, is_ink);
  Placement p;
  if (s.x1 <= s.x0 || s.y1 <= s.y0) return p;
  p.sx = static_cast<double>(o.x1 - o.x0) / (s.x1 - s.x0);
  p.sy = static_cast<double>(o.y1 - o.y0) / (s.y1 - s.y0);
  p.ox = o.x0 - p.sx * s.x0;
  p.oy = o.y0 - p.sy * s.y0;
  return p;
}

struct Verdict {
  int cells = 0, judged = 0, missing = 0, extra = 0, off_luma = 0;
  std::string first_faults;
  void note(const std::string& what, int cx, int cy) {
    if (std::count(first_faults.begin(), first_faults.end(), ';') < 6)
      first_faults += what + " at cell (" + std::to_string(cx) + "," + std::to_string(cy) + "); ";
  }
};

struct Judging {
  bool extra = true;    // blank paper stays blank
  bool luma = true;     // each cell keeps its luminance
  bool outside = true;  // cells placed off the output count (not for a crop)
};

Verdict compare(const Raster& seen, const Raster& poppler_source, const Raster& output,
                const Placement& at, const Judging& judging, const Raster* letterhead) {
  Verdict v;
  for (int cy = 0; cy * kCell < seen.height; ++cy)
    for (int cx = 0; cx * kCell < seen.width; ++cx) {
      ++v.cells;
      const double x0 = cx * kCell, y0 = cy * kCell, x1 = x0 + kCell, y1 = y0 + kCell;
      const CellLook s = look(seen, x0, y0, x1, y1);
      const CellLook ps = look(poppler_source, x0, y0, x1, y1);
      // Not judged where the two renderers already differ on the source.
      if (std::abs(s.ink - ps.ink) > kSourceApartInk ||
          std::abs(s.luma - ps.luma) > kSourceApartLuma)
        continue;
      if (letterhead && look(*letterhead, x0, y0, x1, y1).ink > 0) continue;
      ++v.judged;
      const double ox0 = at.ox + at.sx * x0, oy0 = at.oy + at.sy * y0;
      const double ox1 = at.ox + at.sx * x1, oy1 = at.oy + at.sy * y1;
      if (!judging.outside && (ox0 < 0 || oy0 < 0 || ox1 > output.width || oy1 > output.height)) {
        --v.judged;
        continue;
      }
      const CellLook o = look(output, ox0, oy0, ox1, oy1);
      if (s.ink >= kMarkInk && o.ink < kLostInk) {
        ++v.missing;
        v.note("ink lost", cx, cy);
      } else if (judging.extra && s.ink < kBlankInk && o.ink > kAddedInk) {
        ++v.extra;
        v.note("ink added", cx, cy);
      } else if (judging.luma && std::abs(s.luma - o.luma) > kLumaDrift) {
        ++v.off_luma;
        v.note("luminance " + std::to_string(static_cast<int>(s.luma)) + " became " +
                   std::to_string(static_cast<int>(o.luma)),
               cx, cy);
      }
    }
  return v;
}

// Cells of two pictures of one size whose mean red, green or blue lie
// more than 40 apart.
int cells_of_other_colour(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height;
  int off = 0;
  for (int cy = 0; cy * kCell < a.height; ++cy)
    for (int cx = 0; cx * kCell < a.width; ++cx) {
      double d[3] = {0, 0, 0};
      int n = 0;
      for (int y = cy * kCell; y < std::min(a.height, (cy + 1) * kCell); ++y)
        for (int x = cx * kCell; x < std::min(a.width, (cx + 1) * kCell); ++x, ++n) {
          d[0] += a.at(x, y).r - b.at(x, y).r;
          d[1] += a.at(x, y).g - b.at(x, y).g;
          d[2] += a.at(x, y).b - b.at(x, y).b;
        }
      if (n > 0 && (std::abs(d[0]) > kCellColourApart * n ||
                    std::abs(d[1]) > kCellColourApart * n || std::abs(d[2]) > kCellColourApart * n))
        ++off;
    }
  return off;
}

// Pixels of two pictures of one size whose red, green or blue lie more
// than 24 apart.
int pixels_tinted(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height;
  int tinted = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const Rgb p = a.pixels[i], q = b.pixels[i];
    if (std::abs(p.r - q.r) > kPixelTintApart || std::abs(p.g - q.g) > kPixelTintApart ||
        std::abs(p.b - q.b) > kPixelTintApart)
      ++tinted;
  }
  return tinted;
}

void judge(const Verdict& v, int allowed) {
  EXPECT_LE(v.missing, allowed) << v.first_faults;
  EXPECT_LE(v.extra, allowed) << v.first_faults;
  EXPECT_LE(v.off_luma, std::max(allowed, v.judged / kCellsPerOffLuma)) << v.first_faults;
  EXPECT_GT(v.judged, v.cells / kCellsPerJudged)
      << "the two renderers disagree on most of the source";
}

// What qpdf's JSON shows of the annotations: links, and colour entries
// that are not gray.
struct AnnotationFacts {
  int links = 0;
  int coloured = 0;
};

bool is_gray_array(const nlohmann::json& a) {
  if (!a.is_array() || a.size() != 3) return true;
  return a[0] == a[1] && a[1] == a[2];
}

void walk(const nlohmann::json& j, AnnotationFacts& facts) {
  if (j.is_object()) {
    const auto subtype = j.find("/Subtype");
    const bool annotation = (j.contains("/Type") && j["/Type"] == "/Annot") ||
                            (subtype != j.end() && j.contains("/Rect"));
    if (annotation) {
      if (subtype != j.end() && *subtype == "/Link") ++facts.links;
      for (const char* key : {"/C", "/IC"})
        if (j.contains(key) && !is_gray_array(j[key])) ++facts.coloured;
    }
    for (const auto& [key, value] : j.items()) walk(value, facts);
  } else if (j.is_array()) {
    for (const auto& value : j) walk(value, facts);
  }
}

AnnotationFacts annotation_facts(const fs::path& pdf) {
  AnnotationFacts facts;
  const std::string text = testsupport::command_output({"qpdf", "--json", pdf.string()});
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_discarded()) walk(j, facts);
  return facts;
}

bool has_word(const fs::path& pdf, int page) {
  const std::string n = std::to_string(page);
  return testsupport::command_output({"pdftotext", "-f", n, "-l", n, pdf.string(), "-"})
             .find(kConstructWord) != std::string::npos;
}

fs::path write_file_of(const fs::path& folder, const ConstructPage& row) {
  const fs::path path = folder / (row.name + ".pdf");
  testsupport::write_file(path, row.pdf);
  return path;
}

class SavedAsSeen : public testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  const ConstructPage& row() const { return oracle_pages()[std::get<0>(GetParam())]; }
  const OracleMode& mode() const { return modes()[std::get<1>(GetParam())]; }

  // The output of this mode; sets page_ to the output page that holds the
  // construct. Empty (with a test failure) when the save failed.
  fs::path save(const fs::path& source, config::OutputOptions options) {
    options.doc_label = row().name;
    const config::PageRef ref{source, 0, 0};
    const fs::path out = env_.root() / "out.pdf";
    page_ = 1;
    util::Result<fs::path> saved = util::make_error("not run");
    switch (mode().saving) {
      case Saving::kSplit: {
        const fs::path second = env_.root() / "out_2.pdf";
        auto parts = engine::run_split_output(
            {{ref}, {ref}}, options, {engine::OutputTarget(out), engine::OutputTarget(second)}, {});
        if (!parts.ok()) {
          ADD_FAILURE() << "split failed: " << parts.error().text;
          return {};
        }
        return parts.value().front();
      }
      case Saving::kMerge: {
        const fs::path other = env_.root() / "other.pdf";
        write_labelled_pdf(other, "B", 1);
        saved = engine::run_output_pipeline({config::PageRef{other, 0, 0}, ref}, options,
                                            engine::OutputTarget(out),
                                            {{other, "其他"}, {source, row().name}});
        page_ = 2;
        break;
      }
      case Saving::kPipeline:
        // Every slot of a sheet holds a copy of the page.
        saved = engine::run_output_pipeline_plain(std::vector<config::PageRef>(options.nup, ref),
                                                  options, engine::OutputTarget(out));
        break;
    }
    if (!saved.ok()) {
      ADD_FAILURE() << "save failed: " << saved.error().text;
      return {};
    }
    return saved.value();
  }

  testsupport::IsolatedEnv env_;
  int page_ = 1;
};

TEST_P(SavedAsSeen, KeepsWhatTheWindowShows) {
  const OracleMode& m = mode();
  const fs::path source = write_file_of(env_.root(), row());
  ModeFiles files{env_.root() / "letterhead.pdf", env_.root() / "stamp.png"};
  testsupport::write_file(files.letterhead, construct_letterhead_pdf());
  write_test_png(files.stamp, 8, 4, 20, 20, 120);

  // Without its backgrounds the page must look as the row's page drawn
  // with them white.
  fs::path wanted = source;
  if (m.against == Against::kPageWithoutBackground && !row().no_background.empty()) {
    wanted = env_.root() / "wanted.pdf";
    testsupport::write_file(wanted, row().no_background);
  }
  auto doc = engine::open_pdf_file(wanted);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  const engine::PixelSize size = engine::render_size_for(engine::page_size(doc.value(), 0), kDpi);
  auto drawn = engine::render_page_bitmap(doc.value(), 0, size.width, size.height);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text;
  const Raster seen = raster_of(drawn.value());
  const fs::path scratch = env_.root() / "pictures";
  fs::create_directories(scratch);
  const Raster poppler_source = poppler_raster(wanted, 1, kDpi, scratch, kVisibleBox);

  config::OutputOptions options;
  m.set_options(options, files);
  const fs::path out = save(source, options);
  ASSERT_FALSE(out.empty());
  // A sheet holds its pages at about half size: drawn at twice the
  // resolution, a page's cells are judged at the size they have on the
  // source, not blurred into a quarter of the pixels.
  const bool sheets = m.against == Against::kSheetSlots;
  const Raster output = poppler_raster(out, page_, sheets ? 2 * kDpi : kDpi, scratch, kVisibleBox);
  // SAVED_AS_SEEN_KEEP=<folder> keeps each row's source and output there.
  if (const char* keep = std::getenv("SAVED_AS_SEEN_KEEP")) {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path folder = fs::path(keep) / name.substr(name.find('/') + 1);
    fs::create_directories(folder);
    fs::copy_file(source, folder / "source.pdf", fs::copy_options::overwrite_existing);
    fs::copy_file(out, folder / "output.pdf", fs::copy_options::overwrite_existing);
  }

  Placement at;
  Judging judging;
  std::optional<Raster> paper;
  if (m.against == Against::kCroppedPage) {
    at.ox = -kCropLeftMm / 25.4 * kDpi;
    at.oy = -kCropTopMm / 25.4 * kDpi;
    judging.outside = false;
  }
  if (m.against == Against::kPageOnLetterhead)
    paper = poppler_raster(files.letterhead, 1, kDpi, scratch);
  if (m.against == Against::kPageUnderMarks) judging.extra = judging.luma = false;
  // Each slot of a sheet is judged on its own, the page found by its ink.
  std::vector<Raster> slots;
  if (sheets) {
    const engine::NupLayout grid = engine::nup_layout(options.nup, static_cast<float>(seen.width),
                                                      static_cast<float>(seen.height));
    for (size_t row = 0; row < grid.down; ++row)
      for (size_t col = 0; col < grid.across; ++col)
        slots.push_back(
            part_of(output, Region{static_cast<int>(col * output.width / grid.across),
                                   static_cast<int>(row * output.height / grid.down),
                                   static_cast<int>((col + 1) * output.width / grid.across),
                                   static_cast<int>((row + 1) * output.height / grid.down)}));
  } else {
    slots.push_back(output);
  }
  for (size_t s = 0; s < slots.size(); ++s) {
    SCOPED_TRACE("slot " + std::to_string(s + 1));
    if (sheets) at = placement_by_ink(seen, slots[s]);
    judge(compare(seen, poppler_source, slots[s], at, judging, paper ? &*paper : nullptr),
          m.faulty_cells);
  }
  if (m.against == Against::kPageUnderMarks) {
    // The marks add ink, or, on a page inked all over, tint it.
    const bool more_ink = count_pixels(output, is_ink) > count_pixels(poppler_source, is_ink);
    EXPECT_TRUE(more_ink || pixels_tinted(poppler_source, output) > 0)
        << "the marks are not in view";
  }
  if (m.against == Against::kCroppedPage) {
    // Only the cells inside the box are on the cropped page.
    const double side = kCropSideMm / 25.4 * kDpi;
    EXPECT_NEAR(output.width, side, kCropSidePixels);
    EXPECT_NEAR(output.height, side, kCropSidePixels);
  }

  if (m.against == Against::kPageWithoutBackground) {
    // Drawn by one renderer, the page without its backgrounds and the
    // output agree in colour too, cell by cell.
    EXPECT_LE(cells_of_other_colour(poppler_source, output), m.faulty_cells);
  }
  const bool gray = m.against == Against::kGrayPage;
  if (gray) {
    EXPECT_EQ(count_pixels(output, is_coloured), 0) << "colour left on the gray page";
    EXPECT_EQ(annotation_facts(out).coloured, 0) << "an annotation keeps its colour";
  }
  const bool text_may_go = gray && row().gray_may_be_picture;
  if (has_word(source, 1) && !text_may_go) {
    EXPECT_TRUE(has_word(out, page_)) << "the text is no longer text";
  }
  if (!sheets && annotation_facts(source).links > 0) {
    EXPECT_GE(annotation_facts(out).links, annotation_facts(source).links) << "links lost";
  }
}

std::string name_of(const testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  return oracle_pages()[std::get<0>(info.param)].name + "_" + modes()[std::get<1>(info.param)].name;
}

std::vector<size_t> indices(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<size_t> mode_indices(bool only_boxes) {
  std::vector<size_t> v;
  for (size_t i = 0; i < modes().size(); ++i)
    if (modes()[i].boxes_only == only_boxes) v.push_back(i);
  return v;
}

// The pages whose visible box is not simply the page.
std::vector<size_t> awkward_box_pages() {
  std::vector<size_t> v;
  for (size_t i = 0; i < oracle_pages().size(); ++i) {
    const std::string& name = oracle_pages()[i].name;
    if (name.find("box") != std::string::npos || name == "rotated_page") v.push_back(i);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Constructs, SavedAsSeen,
                         testing::Combine(testing::ValuesIn(indices(oracle_pages().size())),
                                          testing::ValuesIn(mode_indices(false))),
                         name_of);

INSTANTIATE_TEST_SUITE_P(Boxes, SavedAsSeen,
                         testing::Combine(testing::ValuesIn(awkward_box_pages()),
                                          testing::ValuesIn(mode_indices(true))),
                         name_of);

}  // namespace
}  // namespace enginetest
