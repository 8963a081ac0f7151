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

enum class Mode {
  kPlain,
  kGray,
  kTwoUp,
  kFourUp,
  kCrop,
  kLetterhead,
  kWatermark,
  kSplit,
  kMerge,
  kPageNumbers,
  kHeaderFooter,
  kStamp,
  kNoBackground,
};

const std::vector<std::pair<Mode, const char*>>& modes() {
  static const std::vector<std::pair<Mode, const char*>> all = {
      {Mode::kPlain, "plain"},
      {Mode::kGray, "gray"},
      {Mode::kTwoUp, "two_up"},
      {Mode::kFourUp, "four_up"},
      {Mode::kCrop, "crop"},
      {Mode::kLetterhead, "letterhead"},
      {Mode::kWatermark, "watermark"},
      {Mode::kSplit, "split"},
      {Mode::kMerge, "merge"},
      {Mode::kPageNumbers, "page_numbers"},
      {Mode::kHeaderFooter, "header_footer"},
      {Mode::kStamp, "stamp"},
      {Mode::kNoBackground, "no_background"},
  };
  return all;
}

// Marks drawn on the page, which the page's own ink has to show through.
bool is_overlay(Mode m) {
  return m == Mode::kWatermark || m == Mode::kPageNumbers || m == Mode::kHeaderFooter ||
         m == Mode::kStamp;
}

// Modes that only the pages with awkward boxes go through: their marks sit
// in the visible box like the watermark's.
bool boxes_only(Mode m) {
  return m == Mode::kPageNumbers || m == Mode::kHeaderFooter || m == Mode::kStamp;
}

// Pages per sheet; 1 for every other mode.
int pages_per_sheet(Mode m) { return m == Mode::kTwoUp ? 2 : m == Mode::kFourUp ? 4 : 1; }

constexpr int kDpi = 72;
constexpr int kCell = 8;  // pixels a side of the cells judged
// Cells the renderers may see apart: anti-aliasing at a mark's edge.
constexpr int kFaultyCellsAllowed = 2;
// poppler draws the page's visible box, as the window does, not its media box.
const std::vector<std::string> kVisibleBox = {"-cropbox"};
// The crop's box in millimetres from the page's top-left corner.
constexpr float kCropLeftMm = 5, kCropTopMm = 10, kCropSideMm = 60;

double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
bool is_ink(Rgb c) { return luma(c) < 235; }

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
      if (std::abs(s.ink - ps.ink) > 0.3 || std::abs(s.luma - ps.luma) > 40) continue;
      if (letterhead && look(*letterhead, x0, y0, x1, y1).ink > 0) continue;
      ++v.judged;
      const double ox0 = at.ox + at.sx * x0, oy0 = at.oy + at.sy * y0;
      const double ox1 = at.ox + at.sx * x1, oy1 = at.oy + at.sy * y1;
      if (!judging.outside && (ox0 < 0 || oy0 < 0 || ox1 > output.width || oy1 > output.height)) {
        --v.judged;
        continue;
      }
      const CellLook o = look(output, ox0, oy0, ox1, oy1);
      if (s.ink >= 0.25 && o.ink < 0.05) {
        ++v.missing;
        v.note("ink lost", cx, cy);
      } else if (judging.extra && s.ink < 0.02 && o.ink > 0.25) {
        ++v.extra;
        v.note("ink added", cx, cy);
      } else if (judging.luma && std::abs(s.luma - o.luma) > 60) {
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
      if (n > 0 &&
          (std::abs(d[0]) > 40.0 * n || std::abs(d[1]) > 40.0 * n || std::abs(d[2]) > 40.0 * n))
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
    if (std::abs(p.r - q.r) > 24 || std::abs(p.g - q.g) > 24 || std::abs(p.b - q.b) > 24) ++tinted;
  }
  return tinted;
}

void judge(const Verdict& v) {
  const int allowed = kFaultyCellsAllowed;
  EXPECT_LE(v.missing, allowed) << v.first_faults;
  EXPECT_LE(v.extra, allowed) << v.first_faults;
  EXPECT_LE(v.off_luma, std::max(allowed, v.judged / 50)) << v.first_faults;
  EXPECT_GT(v.judged, v.cells / 3) << "the two renderers disagree on most of the source";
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
  Mode mode() const { return modes()[std::get<1>(GetParam())].first; }

  // The output of this mode; sets page_ to the output page that holds the
  // construct. Empty (with a test failure) when the save failed.
  fs::path save(const fs::path& source, config::OutputOptions options) {
    options.doc_label = row().name;
    const config::PageRef ref{source, 0, 0};
    const fs::path out = env_.root() / "out.pdf";
    page_ = 1;
    util::Result<fs::path> saved = util::make_error("not run");
    switch (mode()) {
      case Mode::kSplit: {
        const fs::path second = env_.root() / "out_2.pdf";
        auto parts = engine::run_split_output(
            {{ref}, {ref}}, options, {engine::OutputTarget(out), engine::OutputTarget(second)}, {});
        if (!parts.ok()) {
          ADD_FAILURE() << "split failed: " << parts.error().text;
          return {};
        }
        return parts.value().front();
      }
      case Mode::kMerge: {
        const fs::path other = env_.root() / "other.pdf";
        write_labelled_pdf(other, "B", 1);
        saved = engine::run_output_pipeline({config::PageRef{other, 0, 0}, ref}, options,
                                            engine::OutputTarget(out),
                                            {{other, "其他"}, {source, row().name}});
        page_ = 2;
        break;
      }
      default:
        // Every slot of a sheet holds a copy of the page.
        saved = engine::run_output_pipeline_plain(
            std::vector<config::PageRef>(pages_per_sheet(mode()), ref), options,
            engine::OutputTarget(out));
    }
    if (!saved.ok()) {
      ADD_FAILURE() << "save failed: " << saved.error().text;
      return {};
    }
    return saved.value();
  }

  config::OutputOptions options_of_mode(const fs::path& letterhead, const fs::path& stamp) const {
    config::OutputOptions o;
    switch (mode()) {
      case Mode::kGray: o.gray = true; break;
      case Mode::kTwoUp: o.nup = 2; break;
      case Mode::kFourUp: o.nup = 4; break;
      case Mode::kCrop:
        o.crop_on = true;
        o.crop_l = kCropLeftMm;
        o.crop_t = kCropTopMm;
        o.crop_w = o.crop_h = kCropSideMm;
        break;
      case Mode::kLetterhead:
        o.paper_on = true;
        o.paper = letterhead.string();
        break;
      case Mode::kWatermark: o.wm_on = true; break;
      case Mode::kPageNumbers: o.num_on = true; break;
      case Mode::kHeaderFooter: o.hf_on = true; break;
      case Mode::kStamp:
        o.stamp_on = true;
        o.stamp = stamp.string();
        o.stamp_mm = 20;
        o.stamp_x = o.stamp_y = 10;
        break;
      case Mode::kNoBackground: o.nobg = true; break;
      default: break;
    }
    return o;
  }

  testsupport::IsolatedEnv env_;
  int page_ = 1;
};

TEST_P(SavedAsSeen, KeepsWhatTheWindowShows) {
  const fs::path source = write_file_of(env_.root(), row());
  const fs::path letterhead = env_.root() / "letterhead.pdf";
  testsupport::write_file(letterhead, construct_letterhead_pdf());
  const fs::path stamp = env_.root() / "stamp.png";
  write_test_png(stamp, 8, 4, 20, 20, 120);

  // Without its backgrounds the page must look as the row's page drawn
  // with them white.
  fs::path wanted = source;
  if (mode() == Mode::kNoBackground && !row().no_background.empty()) {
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

  const fs::path out = save(source, options_of_mode(letterhead, stamp));
  ASSERT_FALSE(out.empty());
  // A sheet holds its pages at about half size: drawn at twice the
  // resolution, a page's cells are judged at the size they have on the
  // source, not blurred into a quarter of the pixels.
  const bool sheets = mode() == Mode::kTwoUp || mode() == Mode::kFourUp;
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
  switch (mode()) {
    case Mode::kCrop:
      at.ox = -kCropLeftMm / 25.4 * kDpi;
      at.oy = -kCropTopMm / 25.4 * kDpi;
      judging.outside = false;
      break;
    case Mode::kLetterhead: paper = poppler_raster(letterhead, 1, kDpi, scratch); break;
    default: break;
  }
  if (is_overlay(mode())) judging.extra = judging.luma = false;
  // Each slot of a sheet is judged on its own, the page found by its ink.
  std::vector<Raster> slots;
  if (sheets) {
    const engine::NupLayout grid =
        engine::nup_layout(static_cast<unsigned>(pages_per_sheet(mode())),
                           static_cast<float>(seen.width), static_cast<float>(seen.height));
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
    judge(compare(seen, poppler_source, slots[s], at, judging, paper ? &*paper : nullptr));
  }
  if (is_overlay(mode())) {
    // The marks add ink, or, on a page inked all over, tint it.
    const bool more_ink = count_pixels(output, is_ink) > count_pixels(poppler_source, is_ink);
    EXPECT_TRUE(more_ink || pixels_tinted(poppler_source, output) > 0)
        << "the marks are not in view";
  }
  if (mode() == Mode::kCrop) {
    // Only the cells inside the box are on the cropped page.
    const double side = kCropSideMm / 25.4 * kDpi;
    EXPECT_NEAR(output.width, side, 2);
    EXPECT_NEAR(output.height, side, 2);
  }

  if (mode() == Mode::kNoBackground) {
    // Drawn by one renderer, the page without its backgrounds and the
    // output agree in colour too, cell by cell.
    EXPECT_LE(cells_of_other_colour(poppler_source, output), kFaultyCellsAllowed);
  }
  if (mode() == Mode::kGray) {
    EXPECT_EQ(count_pixels(output, is_coloured), 0) << "colour left on the gray page";
    EXPECT_EQ(annotation_facts(out).coloured, 0) << "an annotation keeps its colour";
  }
  const bool text_may_go = mode() == Mode::kGray && row().gray_may_be_picture;
  if (has_word(source, 1) && !text_may_go) {
    EXPECT_TRUE(has_word(out, page_)) << "the text is no longer text";
  }
  if (!sheets && annotation_facts(source).links > 0) {
    EXPECT_GE(annotation_facts(out).links, annotation_facts(source).links) << "links lost";
  }
}

std::string name_of(const testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  return oracle_pages()[std::get<0>(info.param)].name + "_" +
         modes()[std::get<1>(info.param)].second;
}

std::vector<size_t> indices(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<size_t> mode_indices(bool only_boxes) {
  std::vector<size_t> v;
  for (size_t i = 0; i < modes().size(); ++i)
    if (boxes_only(modes()[i].first) == only_boxes) v.push_back(i);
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
