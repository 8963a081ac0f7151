/*
 * Fills in and places the header, footer and page-number texts of a page. Placeholders are
 * replaced with the page's values, and the font lays each line out as outline segments. shifted
 * then moves those segments to a position set by margins fixed in millimetres. sample_texts builds
 * the same strings for page 1 of 1, so a font can be chosen before any page is drawn.
 */
#include "engine/overlays/overlay_texts.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "util/white_space.h"

namespace engine {

namespace {

// Millimetres are converted to points at 72 / 25.4: 12 mm × 2.834646 = 34.0157.
constexpr double kMarginX = 34.015747;         // 12 mm
constexpr double kHeaderDrop = 17.007874;      // 6 mm
constexpr double kFooterBaseline = 14.173229;  // 5 mm
constexpr double kNumberTopDrop = 25.511812;   // 9 mm
constexpr double kNumberBottom = 19.842520;    // 7 mm
constexpr float kNumberSize = 10;
constexpr uint32_t kHeaderColour = pack_colour(70, 70, 70, 255);
constexpr uint32_t kNumberColour = pack_colour(40, 40, 40, 255);

// Takes the segments by value and moves all three points of every segment, used or not, by the
// line's position.
std::vector<PathSegment> shifted(std::vector<PathSegment> segments, double dx, double dy) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  for (PathSegment& s : segments) {
    s.p1x += fx, s.p2x += fx, s.p3x += fx;
    s.p1y += fy, s.p2y += fy, s.p3y += fy;
  }
  return segments;
}

void replace_all(std::string& text, std::string_view key, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the key is not expanded
  // again and the loop ends.
  for (size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return now;
}

// Only {頁} and {總} are replaced here; the page-number format takes none of the header's other
// placeholders.
std::string number_text(const std::string& format, uint32_t page_number, uint32_t total) {
  std::string text = format;
  replace_all(text, "{頁}", std::to_string(page_number));
  replace_all(text, "{總}", std::to_string(total));
  return text;
}

}  // namespace

bool is_blank(std::string_view text) { return util::trim_white_space(text).empty(); }

// The page count the overlays count to for a document of `pages` pages.
uint32_t counted_total(const config::OutputOptions& o, uint32_t pages) {
  // A configured total below the real count is ignored: page_total 0 on 12 pages counts to 12,
  // while page_total 100 counts to 100.
  return std::max(o.page_total, pages);
}

std::string expand_header_text(const std::string& text, uint32_t page_number, uint32_t page_total,
                               const std::string& doc_label, const std::tm& now) {
  std::string out = text;
  replace_all(out, "{頁}", std::to_string(page_number));
  replace_all(out, "{總}", std::to_string(page_total));
  // The label goes in before the date and time, so a label containing {日期} or {時間} gets them
  // filled too, while {頁} or {總} in it stay as written.
  replace_all(out, "{名稱}", doc_label);
  // tm_year counts from 1900 and tm_mon from 0, which gives the form YYYY-MM-DD.
  replace_all(out, "{日期}",
              std::to_string(now.tm_year + 1900) + "-" + two_digits(now.tm_mon + 1) + "-" +
                  two_digits(now.tm_mday));
  replace_all(out, "{時間}", two_digits(now.tm_hour) + ":" + two_digits(now.tm_min));
  return out;
}

double text_line_x(uint8_t position, double page_width, double text_width) {
  if (position == 0) return kMarginX;
  // For right alignment on a 595-point page, a 100-point line starts at 595 − 34.0157 − 100 =
  // 460.98; centred, it starts at 247.5.
  if (position == 2) return page_width - kMarginX - text_width;
  return (page_width - text_width) / 2;
}

// The texts as they will be drawn, so the font chosen has their glyphs.
std::vector<std::string> sample_texts(const config::OutputOptions& o) {
  const std::tm sample_time = local_now();
  std::vector<std::string> texts;
  if (o.wm_on) texts.push_back(o.wm_text);
  if (o.hf_on) {
    texts.push_back(expand_header_text(o.head, 1, 1, o.doc_label, sample_time));
    texts.push_back(expand_header_text(o.foot, 1, 1, o.doc_label, sample_time));
  }
  // The samples are for page 1 of 1, so the ten digits are appended to cover every page number the
  // format can show.
  if (o.num_on) texts.push_back(number_text(o.num_fmt, 1, 1) + "0123456789");
  return texts;
}

// The header, the footer and the page number of page p (0-based) of a
// displayed size w × h, in displayed coordinates, in drawing order.
std::vector<PlacedText> texts_of_page(const config::OutputOptions& o, const OverlayFont& font,
                                      uint32_t p, uint32_t total, double w, double h) {
  std::vector<PlacedText> page_texts;
  if (o.hf_on) {
    const std::tm now = local_now();
    const float hf_size = o.hf_size;
    auto add_line = [&](const std::string& text, uint8_t position, bool header) {
      const std::string filled = expand_header_text(text, p + 1, total, o.doc_label, now);
      // A line that fills in blank adds no entry, so a page can get fewer than three texts.
      if (is_blank(filled)) return;
      TextLine line = font.layout_text_line(filled, hf_size);
      const double x = text_line_x(position, w, line.width);
      // The header's baseline sits one text size below the 6 mm line, while the footer's stays 5
      // mm above the bottom edge whatever the size.
      const double y = header ? h - kHeaderDrop - hf_size : kFooterBaseline;
      page_texts.push_back(
          {shifted(std::move(line.segments), x, y), kHeaderColour, filled, hf_size, x, y});
    };
    add_line(o.head, o.head_pos, true);
    add_line(o.foot, o.foot_pos, false);
  }
  if (o.num_on) {
    const std::string text = number_text(o.num_fmt, p + 1, total);
    TextLine line = font.layout_text_line(text, kNumberSize);
    const double x = text_line_x(o.num_pos, w, line.width);
    const double y = o.num_top ? h - kNumberTopDrop : kNumberBottom;
    page_texts.push_back(
        {shifted(std::move(line.segments), x, y), kNumberColour, text, kNumberSize, x, y});
  }
  return page_texts;
}

}  // namespace engine
