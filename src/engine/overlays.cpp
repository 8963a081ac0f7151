#include "engine/overlays.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/boxes_in_view.h"
#include "engine/colour.h"
#include "engine/overlay_sheets.h"
#include "engine/pipeline_plan.h"
#include "engine/qpdf_runner.h"
#include "platform/file_ops.h"
#include "platform/image_codec.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/white_space.h"
#include "util/work_files.h"

namespace engine {
namespace fs = std::filesystem;
using pdfium::EngineLock;
using pdfium::PdfiumApi;

namespace {

constexpr const char* kWriteFailedText = "無法寫入頁面";
constexpr const char* kImageUnsupportedText = "圖片格式不支援（請用 PNG 或 JPG）";

constexpr double kMarginX = 34.015747;         // 12 mm
constexpr double kHeaderDrop = 17.007874;      // 6 mm
constexpr double kFooterBaseline = 14.173229;  // 5 mm
constexpr double kNumberTopDrop = 25.511812;   // 9 mm
constexpr double kNumberBottom = 19.842520;    // 7 mm
constexpr float kNumberSize = 10;
constexpr uint32_t kHeaderColour = pack_colour(70, 70, 70, 255);
constexpr uint32_t kNumberColour = pack_colour(40, 40, 40, 255);

std::string page_damaged(int page_index) {
  return "第 " + std::to_string(static_cast<int64_t>(page_index) + 1) + " 頁損壞";
}

// x' = a x + c y + e, y' = b x + d y + f, as in a PDF matrix.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // this ∘ n: n first, then this.
  Affine after(const Affine& n) const {
    return {a * n.a + c * n.b, b * n.a + d * n.b,     a * n.c + c * n.d,
            b * n.c + d * n.d, a * n.e + c * n.f + e, b * n.e + d * n.f + f};
  }
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine rotate(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
};

// The page's box and rotation: the map from displayed coordinates into the
// page's own space, and the displayed size.
struct PageFrame {
  Affine to_page;
  double width = 0;
  double height = 0;
  PageBox box;       // the crop box, else the media box, else (0, 0, w, h)
  int rotation = 0;  // quarter turns
};

PageFrame page_frame(const PdfiumApi& api, pdfium::FPDF_PAGE page) {
  const int rotation = api.FPDFPage_GetRotation(page);
  float left = 0, bottom = 0, right = 0, top = 0;
  const bool cropped = api.FPDFPage_GetCropBox(page, &left, &bottom, &right, &top);
  float ml = 0, mb = 0, mr = 0, mt = 0;
  const bool has_media = api.FPDFPage_GetMediaBox(page, &ml, &mb, &mr, &mt);
  // Boxes are read as written: a top corner may come first ([0 792 612 0]).
  auto order = [](float& l, float& b, float& r, float& t) {
    if (l > r) std::swap(l, r);
    if (b > t) std::swap(b, t);
  };
  order(left, bottom, right, top);
  order(ml, mb, mr, mt);
  if (cropped && has_media) {
    // The visible box is the crop box cut to the media box, as every reader
    // shows it; one that misses the media box shows nothing of its own.
    const PageBox seen{std::max(left, ml), std::max(bottom, mb), std::min(right, mr),
                       std::min(top, mt)};
    if (seen.l < seen.r && seen.b < seen.t)
      left = seen.l, bottom = seen.b, right = seen.r, top = seen.t;
  } else if (!cropped && has_media) {
    left = ml, bottom = mb, right = mr, top = mt;
  } else if (!cropped) {
    left = 0, bottom = 0;
    right = api.FPDF_GetPageWidthF(page);
    top = api.FPDF_GetPageHeightF(page);
    if (rotation % 2 != 0) std::swap(right, top);
  }
  PageFrame frame;
  frame.box = PageBox{left, bottom, right, top};
  frame.rotation = rotation;
  frame.width = api.FPDF_GetPageWidthF(page);
  frame.height = api.FPDF_GetPageHeightF(page);
  switch (rotation) {
    case 1:  // (right − y, bottom + x)
      frame.to_page = {0, 1, -1, 0, right, bottom};
      break;
    case 2:  // (right − x, top − y)
      frame.to_page = {-1, 0, 0, -1, right, top};
      break;
    case 3:  // (left + y, top − x)
      frame.to_page = {0, -1, 1, 0, left, top};
      break;
    default: frame.to_page = {1, 0, 0, 1, left, bottom}; break;
  }
  return frame;
}

// One filled path of the segments mapped through m; null when PDFium makes
// none. The caller inserts it.
pdfium::FPDF_PAGEOBJECT make_path(const PdfiumApi& api, const std::vector<PathSegment>& segments,
                                  const Affine& m, uint32_t colour) {
  size_t next = 0;
  Point start = m.apply(0, 0);
  const PathSegment& first = segments.front();
  if (first.kind == PathSegment::kMoveTo || first.kind == PathSegment::kLineTo) {
    start = m.apply(first.p1x, first.p1y);
    next = 1;
  } else {
    // PDFium needs a start point; the page-space origin, as nothing better
    // is known.
    start = {0, 0};
  }
  pdfium::FPDF_PAGEOBJECT path =
      api.FPDFPageObj_CreateNewPath(static_cast<float>(start.x), static_cast<float>(start.y));
  if (!path) return nullptr;
  for (size_t i = next; i < segments.size(); ++i) {
    const PathSegment& s = segments[i];
    const Point p1 = m.apply(s.p1x, s.p1y);
    switch (s.kind) {
      case PathSegment::kMoveTo:
        api.FPDFPath_MoveTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y));
        break;
      case PathSegment::kLineTo:
        api.FPDFPath_LineTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y));
        break;
      case PathSegment::kCubicTo: {
        const Point p2 = m.apply(s.p2x, s.p2y), p3 = m.apply(s.p3x, s.p3y);
        api.FPDFPath_BezierTo(path, static_cast<float>(p1.x), static_cast<float>(p1.y),
                              static_cast<float>(p2.x), static_cast<float>(p2.y),
                              static_cast<float>(p3.x), static_cast<float>(p3.y));
        break;
      }
      default: api.FPDFPath_Close(path); break;
    }
  }
  api.FPDFPath_SetDrawMode(path, pdfium::kFillModeWinding, 0);
  api.FPDFPageObj_SetFillColor(path, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF,
                               colour >> 24);
  return path;
}

struct PlacedText {
  std::vector<PathSegment> segments;  // displayed coordinates
  uint32_t colour = 0;
  std::string text;  // what was laid out, at `size`, its baseline's left end at (x, y)
  float size = 0;
  double x = 0, y = 0;
};

std::vector<PathSegment> shifted(std::vector<PathSegment> segments, double dx, double dy) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  for (PathSegment& s : segments) {
    s.p1x += fx, s.p2x += fx, s.p3x += fx;
    s.p1y += fy, s.p2y += fy, s.p3y += fy;
  }
  return segments;
}

// The watermark text drawn once, on a page of a scratch document, and
// brought into the output document as a form XObject; each copy on each
// page is a form object that refers to it. Lives outside any lock; takes
// the lock to make and to release the XObject.
class WatermarkForm {
 public:
  WatermarkForm() = default;
  WatermarkForm(const WatermarkForm&) = delete;
  WatermarkForm& operator=(const WatermarkForm&) = delete;
  ~WatermarkForm() {
    if (!xobject_) return;
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return;
    EngineLock lock(**binding);
    lock.api().FPDF_CloseXObject(xobject_);
  }

  util::Status make(PdfDoc& doc, const TextLine& line, uint32_t colour, double to_origin_x,
                    double to_origin_y) {
    float min_x = std::numeric_limits<float>::max(), min_y = min_x;
    float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
    auto widen = [&](float x, float y) {
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    };
    // Control points included: a Bézier curve stays inside their hull, so
    // the form's bounding box never clips the glyphs.
    for (const PathSegment& s : line.segments) {
      if (s.kind == PathSegment::kClose) continue;
      widen(s.p1x, s.p1y);
      if (s.kind == PathSegment::kCubicTo) widen(s.p2x, s.p2y), widen(s.p3x, s.p3y);
    }
    const double ox = 1.0 - min_x, oy = 1.0 - min_y;
    auto scratch = new_pdf_doc();
    if (!scratch) return scratch.error();
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    {
      pdfium::ScopedPage page(
          api.FPDFPage_New(scratch->handle(), 0, max_x - min_x + 2.0, max_y - min_y + 2.0),
          pdfium::PageCloser{&api});
      if (!page) return util::make_error(kWriteFailedText);
      pdfium::FPDF_PAGEOBJECT path =
          make_path(api, line.segments, Affine::translate(ox, oy), colour);
      if (!path) return util::make_error(kWriteFailedText);
      api.FPDFPage_InsertObject(page.get(), path);
      if (!api.FPDFPage_GenerateContent(page.get())) return util::make_error(kWriteFailedText);
    }
    xobject_ = api.FPDF_NewXObjectFromPage(doc.handle(), scratch->handle(), 0);
    if (!xobject_) return util::make_error(kWriteFailedText);
    // Form space is the scratch page's space; this brings the layout's
    // anchor point (half width, 0.35 × size above the baseline) to (0, 0).
    to_anchor_ = Affine::translate(-ox + to_origin_x, -oy + to_origin_y);
    // The scratch document (closed when `scratch` goes) is no longer needed:
    // the XObject's content and resources were copied into doc. It must
    // close after the lock is released, so hand it out of this scope.
    scratch_ = std::move(scratch.value());
    return util::Ok{};
  }

  // Adds one copy per centre, turned by `radians`, on top of the page;
  // the caller regenerates the content.
  util::Status add_copies(const PdfiumApi& api, pdfium::FPDF_PAGE page, const PageFrame& frame,
                          const std::vector<Point>& centres, double radians) const {
    const Affine turn = Affine::rotate(radians).after(to_anchor_);
    for (const Point& c : centres) {
      const Affine m = frame.to_page.after(Affine::translate(c.x, c.y)).after(turn);
      pdfium::FPDF_PAGEOBJECT form = api.FPDF_NewFormObjectFromXObject(xobject_);
      if (!form) return util::make_error(kWriteFailedText);
      api.FPDFPageObj_Transform(form, m.a, m.b, m.c, m.d, m.e, m.f);
      api.FPDFPage_InsertObject(page, form);
    }
    return util::Ok{};
  }

 private:
  // Closed by its own destructor after ~WatermarkForm has closed the XObject.
  PdfDoc scratch_;
  pdfium::FPDF_XOBJECT xobject_ = nullptr;
  Affine to_anchor_;
};

// Adds the watermark's copies (when given) and then each non-empty text as
// one path on top of the page, and regenerates the content once: PDFium's
// regeneration costs more the larger the document, so a page gets as few
// as the stacking order allows.
util::Status draw_on_page(PdfDoc& doc, int page_index, const WatermarkForm* watermark,
                          const std::vector<Point>& centres, double radians,
                          const std::vector<PlacedText>& texts) {
  const bool any_text = std::any_of(texts.begin(), texts.end(),
                                    [](const PlacedText& t) { return !t.segments.empty(); });
  if (!any_text && (!watermark || centres.empty())) return util::Ok{};
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  EngineLock lock(**binding);
  const PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, doc, page_index);
  if (!page) return util::make_error(page_damaged(page_index));
  const PageFrame frame = page_frame(api, page.get());
  if (watermark)
    if (auto added = watermark->add_copies(api, page.get(), frame, centres, radians); !added)
      return added.error();
  for (const PlacedText& t : texts) {
    if (t.segments.empty()) continue;
    pdfium::FPDF_PAGEOBJECT path = make_path(api, t.segments, frame.to_page, t.colour);
    if (!path) return util::make_error(kWriteFailedText);
    api.FPDFPage_InsertObject(page.get(), path);
  }
  if (!api.FPDFPage_GenerateContent(page.get())) return util::make_error(kWriteFailedText);
  return util::Ok{};
}

void replace_all(std::string& text, std::string_view key, const std::string& value) {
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

bool is_blank(std::string_view text) { return util::trim_white_space(text).empty(); }

std::string number_text(const std::string& format, uint32_t page_number, uint32_t total) {
  std::string text = format;
  replace_all(text, "{頁}", std::to_string(page_number));
  replace_all(text, "{總}", std::to_string(total));
  return text;
}

}  // namespace

namespace {

// The page count the overlays count to for a document of `pages` pages.
uint32_t counted_total(const config::OutputOptions& o, uint32_t pages) {
  return std::max(o.page_total, pages);
}

}  // namespace

bool wants_overlays(const config::OutputOptions& options) {
  return options.wm_on || options.num_on || options.stamp_on || options.hf_on;
}

namespace {

// The watermark's colour: gray, or red when asked. For a gray output it is
// drawn gray at once: the colour stage then finds nothing to turn into a
// picture, and the page's text stays text.
std::array<uint32_t, 3> watermark_rgb(const config::OutputOptions& o) {
  uint32_t r = 110, g = 110, b = 110;
  if (o.wm_red) r = 200, g = 40, b = 40;
  if (o.gray) r = g = b = luma(r, g, b);
  return {r, g, b};
}

}  // namespace

uint32_t watermark_alpha(float percent) {
  // In double, percent × 2.55 gives 254.99999… for 100 %; dividing last
  // keeps 100 % exact.
  const double v = static_cast<double>(percent) * 255.0 / 100.0;
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint32_t>(std::trunc(v));
}

std::vector<Point> watermark_tile_centres(double w, double h, double size, double text_width,
                                          double angle_degrees) {
  std::vector<Point> out;
  if (!(size > 0) || !std::isfinite(size) || !std::isfinite(text_width) ||
      !std::isfinite(angle_degrees) || !std::isfinite(w) || !std::isfinite(h))
    return out;
  const double theta = angle_degrees * 0.017453292;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const double tw = std::max(text_width, 0.0);
  const double step = 1.5 * size + tw;
  const double gap = 4.0 * size;
  const double reach = 0.5 * std::sqrt(w * w + h * h) + tw;
  // Clamped as floating point before the conversion: a huge ratio must not
  // reach an integer conversion it would overflow.
  const int nx = static_cast<int>(std::min(std::trunc(reach / step), 12.0));
  const int ny = static_cast<int>(std::min(std::trunc(reach / gap), 20.0));
  for (int i = -nx; i <= nx; ++i) {
    for (int j = -ny; j <= ny; ++j) {
      const double u = i * step + (j % 2 != 0 ? step / 2 : 0.0);
      const double v = j * gap;
      const double cx = w / 2 + u * cs - v * sn;
      const double cy = h / 2 + u * sn + v * cs;
      if (-tw < cx && cx < w + tw && -tw < cy && cy < h + tw) out.push_back({cx, cy});
    }
  }
  return out;
}

std::string expand_header_text(const std::string& text, uint32_t page_number, uint32_t page_total,
                               const std::string& doc_label, const std::tm& now) {
  std::string out = text;
  replace_all(out, "{頁}", std::to_string(page_number));
  replace_all(out, "{總}", std::to_string(page_total));
  replace_all(out, "{名稱}", doc_label);
  replace_all(out, "{日期}",
              std::to_string(now.tm_year + 1900) + "-" + two_digits(now.tm_mon + 1) + "-" +
                  two_digits(now.tm_mday));
  replace_all(out, "{時間}", two_digits(now.tm_hour) + ":" + two_digits(now.tm_min));
  return out;
}

double text_line_x(uint8_t position, double page_width, double text_width) {
  if (position == 0) return kMarginX;
  if (position == 2) return page_width - kMarginX - text_width;
  return (page_width - text_width) / 2;
}

util::Status draw_glyph_paths(PdfDoc& doc, int page_index, const std::vector<PathSegment>& segments,
                              uint32_t colour) {
  if (segments.empty()) return util::Ok{};
  return draw_on_page(doc, page_index, nullptr, {}, 0, {PlacedText{segments, colour}});
}

util::Result<RgbaImage> load_image_rgba(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return util::make_error("讀不到圖片：" + bytes.error().text);
  if (platform::detect_image_format(bytes.value()) == platform::ImageFormat::kUnknown)
    return util::make_error(kImageUnsupportedText);
  auto decoded = platform::decode_image(bytes.value());
  if (!decoded) return util::make_error(kImageUnsupportedText, decoded.error().detail);
  RgbaImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.pixels = std::move(decoded->pixels);
  return image;
}

util::Status draw_text_overlays(PdfDoc& doc, const config::OutputOptions& o) {
  return draw_text_overlays_on(doc, o, {});
}

namespace {

// The texts as they will be drawn, so the font chosen has their glyphs.
std::vector<std::string> sample_texts(const config::OutputOptions& o) {
  const std::tm sample_time = local_now();
  std::vector<std::string> texts;
  if (o.wm_on) texts.push_back(o.wm_text);
  if (o.hf_on) {
    texts.push_back(expand_header_text(o.head, 1, 1, o.doc_label, sample_time));
    texts.push_back(expand_header_text(o.foot, 1, 1, o.doc_label, sample_time));
  }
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
      if (is_blank(filled)) return;
      TextLine line = font.layout_text_line(filled, hf_size);
      const double x = text_line_x(position, w, line.width);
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

// What both ways of drawing begin with: a font that has every character the
// options will show, and the stamp's picture when the stamp is on.
struct OverlayInputs {
  std::unique_ptr<OverlayFont> font;
  std::optional<RgbaImage> stamp;
};

util::Result<OverlayInputs> load_overlay_inputs(const config::OutputOptions& o) {
  auto font = load_overlay_font(overlay_font_candidates(), sample_texts(o));
  if (!font) return font.error();
  OverlayInputs in{std::move(font.value()), std::nullopt};
  if (o.stamp_on) {
    auto image = load_image_rgba(o.stamp);
    if (!image) return image.error();
    in.stamp = std::move(image.value());
  }
  return in;
}

}  // namespace

util::Status draw_text_overlays_on(PdfDoc& doc, const config::OutputOptions& o,
                                   const std::vector<bool>& only) {
  auto inputs = load_overlay_inputs(o);
  if (!inputs) return inputs.error();
  const OverlayFont& font = *inputs.value().font;
  const std::optional<RgbaImage>& stamp = inputs.value().stamp;

  const uint32_t total = page_count(doc);
  if (total == 0) return util::Ok{};
  const uint32_t shown_total = counted_total(o, total);

  // The watermark is the same on every page: lay it out and store it once.
  WatermarkForm watermark;
  bool has_watermark = false;
  const double wm_size = o.wm_size;
  double wm_width = 0;
  if (o.wm_on && !is_blank(o.wm_text) && wm_size > 0 && std::isfinite(wm_size)) {
    TextLine line = font.layout_text_line(o.wm_text, static_cast<float>(wm_size));
    if (!line.segments.empty()) {
      const auto [r, g, b] = watermark_rgb(o);
      const uint32_t colour = pack_colour(r, g, b, watermark_alpha(o.wm_alpha));
      wm_width = line.width;
      if (auto made = watermark.make(doc, line, colour, -0.5 * line.width, -0.35 * wm_size); !made)
        return made.error();
      has_watermark = true;
    }
  }
  const double wm_radians = static_cast<double>(o.wm_angle) * 0.017453292;

  for (uint32_t p = 0; p < total; ++p) {
    if (!only.empty() && (p >= only.size() || !only[p])) continue;
    const int index = static_cast<int>(p);
    const PageSize size = page_size(doc, index);
    const double w = size.width, h = size.height;

    std::vector<Point> centres;
    if (has_watermark)
      centres = o.wm_tile ? watermark_tile_centres(w, h, wm_size, wm_width, o.wm_angle)
                          : std::vector<Point>{{w / 2, h / 2}};
    const WatermarkForm* form = has_watermark ? &watermark : nullptr;

    std::vector<PlacedText> page_texts = texts_of_page(o, font, p, shown_total, w, h);

    if (stamp && (!o.stamp_last || p + 1 == shown_total)) {
      // The stamp lies between the watermark and the texts.
      if (auto drawn = draw_on_page(doc, index, form, centres, wm_radians, {}); !drawn)
        return drawn.error();
      const double sw = static_cast<double>(o.stamp_mm) * kPointsPerMm;
      const double sh = sw * stamp->height / std::max<uint32_t>(stamp->width, 1);
      PlaceRect rect{static_cast<float>(w - o.stamp_x * kPointsPerMm - sw),
                     static_cast<float>(o.stamp_y * kPointsPerMm), static_cast<float>(sw),
                     static_cast<float>(sh)};
      if (auto placed = place_image_on_page(doc, index, *stamp, rect); !placed)
        return placed.error();
      form = nullptr;
    }
    if (auto drawn = draw_on_page(doc, index, form, centres, wm_radians, page_texts); !drawn)
      return drawn.error();
  }
  return util::Ok{};
}

namespace {

SheetMatrix sheet_matrix(const Affine& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// Where each page's overlay sheet comes from, and which pages need drawing
// in the document itself.
struct SheetGeometry {
  PageFrame frame;
  bool trim_differs = false;
  bool moved_by_qpdf = false;  // see boxes_in_view.h
};

// `first_read` is called once the first page is read, with it and the
// page count.
using FirstPageRead = std::function<void(const SheetGeometry& first, uint32_t total)>;
util::Result<std::vector<SheetGeometry>> read_sheet_geometry(const fs::path& pdf,
                                                             const FirstPageRead& first_read) {
  auto doc = open_pdf_file(pdf);
  if (!doc) return doc.error();
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return binding.error();
  const uint32_t total = page_count(doc.value());
  std::vector<SheetGeometry> pages(total);
  for (uint32_t p = 0; p < total; ++p) {
    if (p == 1) first_read(pages[0], total);
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc.value(), static_cast<int>(p));
    if (!page) return util::make_error(page_damaged(static_cast<int>(p)));
    pages[p].frame = page_frame(api, page.get());
    pages[p].moved_by_qpdf = box_to_keep_in_view(boxes_pdfium_reads(api, page.get())).has_value();
    // qpdf lays a sheet into the trim box, else the crop box, else the
    // media box, as written.
    float l = 0, b = 0, r = 0, t = 0;
    if (api.FPDFPage_GetTrimBox(page.get(), &l, &b, &r, &t) ||
        api.FPDFPage_GetCropBox(page.get(), &l, &b, &r, &t) ||
        api.FPDFPage_GetMediaBox(page.get(), &l, &b, &r, &t)) {
      const PageBox& box = pages[p].frame.box;
      auto off = [](float x, float y) { return std::fabs(x - y) > 0.01f; };
      pages[p].trim_differs = off(std::min(l, r), std::min(box.l, box.r)) ||
                              off(std::max(l, r), std::max(box.l, box.r)) ||
                              off(std::min(b, t), std::min(box.b, box.t)) ||
                              off(std::max(b, t), std::max(box.b, box.t));
    }
  }
  return pages;
}

// "1-3,7,9-10": ascending runs joined.
std::string page_list(const std::vector<int>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(numbers[i]);
    if (j > i) out += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

util::Status write_bytes(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return util::os_error(errno, {}, path.parent_path());
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int error = ok ? 0 : (errno ? errno : EIO);
  if (std::fclose(f) != 0 && ok) error = errno ? errno : EIO;
  if (error != 0) {
    std::remove(path.c_str());
    return util::os_error(error, {}, path.parent_path());
  }
  return util::Ok{};
}

// The box around a path's points, one point wider on every side; none for a
// path without points.
std::optional<PageBox> padded_bounds(const std::vector<PathSegment>& segments) {
  float min_x = std::numeric_limits<float>::max(), min_y = min_x;
  float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
  auto widen = [&](float x, float y) {
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  };
  for (const PathSegment& seg : segments) {
    if (seg.kind == PathSegment::kClose) continue;
    widen(seg.p1x, seg.p1y);
    if (seg.kind == PathSegment::kCubicTo) widen(seg.p2x, seg.p2y), widen(seg.p3x, seg.p3y);
  }
  if (min_x > max_x) return std::nullopt;
  return PageBox{min_x - 1, min_y - 1, max_x + 1, max_y + 1};
}

// Every glyph of the opaque texts (header, footer, page numbers) stored
// once as a form in the sheet document; a text is then a row of references
// filled in the text's colour, so numbers on thousands of pages cost a few
// bytes each. Laid out one character at a time, the glyphs land where the
// whole line would put them (the layout has no kerning).
class GlyphForms {
 public:
  GlyphForms(SheetPdf& sheets, const OverlayFont& font) : sheets_(sheets), font_(font) {}

  // Content drawing the text through m (text space to page space), or
  // nothing when it cannot be split into characters.
  std::optional<std::string> draw(const PlacedText& t, const Affine& m) {
    if (!util::is_valid_utf8(t.text)) return std::nullopt;
    std::string out = "q " + matrix_text(m) + " cm " + fill_colour_op(t.colour);
    double pen = 0;
    for (size_t i = 0; i < t.text.size();) {
      const size_t start = i;
      util::next_code_point(t.text, i);
      if (i <= start) return std::nullopt;
      const Glyph& g = glyph(t.text.substr(start, i - start), t.size);
      if (g.form != 0)
        out += "q 1 0 0 1 " + pdf_number(pen) + " 0 cm /G" + std::to_string(g.form) + " Do Q\n";
      pen += g.advance;
    }
    out += "Q\n";
    return out;
  }

  // The resource entries of the forms made so far.
  std::string resources() const {
    std::string out;
    for (const auto& [key, g] : glyphs_)
      if (g.form != 0)
        out += "/G" + std::to_string(g.form) + " " + std::to_string(g.form) + " 0 R ";
    return out;
  }

  static std::string matrix_text(const Affine& m) {
    return pdf_number(m.a) + " " + pdf_number(m.b) + " " + pdf_number(m.c) + " " + pdf_number(m.d) +
           " " + pdf_number(m.e) + " " + pdf_number(m.f);
  }

 private:
  struct Glyph {
    int form = 0;  // 0: draws nothing
    double advance = 0;
  };

  const Glyph& glyph(const std::string& character, float size) {
    char key_size[32];
    std::snprintf(key_size, sizeof key_size, "%a ", static_cast<double>(size));
    const std::string key = key_size + character;
    auto found = glyphs_.find(key);
    if (found != glyphs_.end()) return found->second;
    TextLine line = font_.layout_text_line(character, size);
    Glyph g;
    g.advance = line.width;
    if (!line.segments.empty()) {
      if (auto box = padded_bounds(line.segments))
        g.form = sheets_.add_form(*box, path_fill_ops(line.segments, SheetMatrix{}), "");
    }
    return glyphs_.emplace(key, g).first->second;
  }

  SheetPdf& sheets_;
  const OverlayFont& font_;
  std::map<std::string, Glyph> glyphs_;
};

}  // namespace

namespace {

// "q a b c d e f cm /Name Do Q", one placed copy of a stored object.
std::string place_object(const Affine& m, const char* name) {
  return "q " + GlyphForms::matrix_text(m) + " cm /" + name + " Do Q\n";
}

// The watermark in the sheet document: one outline, one form, referred to by
// every copy. `on` is false when there is nothing to draw.
struct SheetWatermark {
  bool on = false;
  double size = 0;
  double width = 0;
  Affine anchor;
  double radians = 0;
};

SheetWatermark add_sheet_watermark(SheetPdf& sheets, const config::OutputOptions& o,
                                   const OverlayFont& font, std::string& resources) {
  SheetWatermark wm;
  wm.size = o.wm_size;
  wm.radians = static_cast<double>(o.wm_angle) * 0.017453292;
  if (!o.wm_on || is_blank(o.wm_text) || !(wm.size > 0) || !std::isfinite(wm.size)) return wm;
  TextLine line = font.layout_text_line(o.wm_text, static_cast<float>(wm.size));
  if (line.segments.empty()) return wm;
  const auto [r, g, b] = watermark_rgb(o);
  const uint32_t alpha = watermark_alpha(o.wm_alpha);
  std::string content;
  std::string form_resources;
  if (alpha != 255) {
    content += "/A gs\n";
    form_resources = "/ExtGState <</A <</ca " + pdf_number(alpha / 255.0) + ">>>>";
  }
  content += fill_path_ops(line.segments, SheetMatrix{}, pack_colour(r, g, b, 255));
  const int form =
      sheets.add_form(padded_bounds(line.segments).value_or(PageBox{}), content, form_resources);
  resources += "/Wm " + std::to_string(form) + " 0 R ";
  wm.width = line.width;
  wm.anchor = Affine::translate(-0.5 * line.width, -0.35 * wm.size);
  wm.on = true;
  return wm;
}

// The stamp in the sheet document: one image (and its mask), gray for a
// gray output.
void add_sheet_stamp(SheetPdf& sheets, const config::OutputOptions& o, const RgbaImage& stamp,
                     std::string& resources) {
  const size_t n = static_cast<size_t>(stamp.width) * stamp.height;
  std::string samples, alpha;
  samples.reserve(n * (o.gray ? 1 : 3));
  bool masked = false;
  for (size_t i = 0; i < n; ++i) masked |= stamp.pixels[4 * i + 3] != 255;
  if (masked) alpha.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = &stamp.pixels[4 * i];
    if (o.gray)
      samples += static_cast<char>(luma(px[0], px[1], px[2]));
    else
      samples.append(reinterpret_cast<const char*>(px), 3);
    if (masked) alpha[i] = static_cast<char>(px[3]);
  }
  const int image = sheets.add_image(stamp.width, stamp.height, o.gray ? 1 : 3, samples, alpha);
  resources += "/St " + std::to_string(image) + " 0 R ";
}

// What is drawn over page p (0-based of `total`): the watermark's copies,
// the stamp, then the texts. Empty when nothing is.
std::string sheet_content_of_page(const config::OutputOptions& o, const OverlayFont& font,
                                  GlyphForms& glyphs, const SheetWatermark& wm,
                                  const std::optional<RgbaImage>& stamp, const PageFrame& frame,
                                  uint32_t p, uint32_t total) {
  const double w = frame.width, h = frame.height;
  std::string content;
  if (wm.on) {
    const std::vector<Point> centres =
        o.wm_tile ? watermark_tile_centres(w, h, wm.size, wm.width, o.wm_angle)
                  : std::vector<Point>{{w / 2, h / 2}};
    const Affine turn = Affine::rotate(wm.radians).after(wm.anchor);
    for (const Point& c : centres)
      content += place_object(frame.to_page.after(Affine::translate(c.x, c.y)).after(turn), "Wm");
  }
  if (stamp && (!o.stamp_last || p + 1 == total)) {
    const double sw = static_cast<double>(o.stamp_mm) * kPointsPerMm;
    const double sh = sw * stamp->height / std::max<uint32_t>(stamp->width, 1);
    const double x = w - o.stamp_x * kPointsPerMm - sw, y = o.stamp_y * kPointsPerMm;
    content += place_object(frame.to_page.after(Affine{sw, 0, 0, sh, x, y}), "St");
  }
  for (const PlacedText& t : texts_of_page(o, font, p, total, w, h)) {
    if (t.segments.empty()) continue;
    auto drawn = glyphs.draw(t, frame.to_page.after(Affine::translate(t.x, t.y)));
    content += drawn ? *drawn : fill_path_ops(t.segments, sheet_matrix(frame.to_page), t.colour);
  }
  return content;
}

// The overlay sheets and which page gets which: one sheet per distinct
// content; page to[i] (1-based) gets sheet from[i]. Pages whose trim box
// differs are marked in_document instead.
struct SheetPlan {
  std::string sheet_file_bytes;
  size_t sheet_count = 0;
  std::vector<int> to, from;
  std::vector<bool> in_document;
  bool any_in_document = false;
};

SheetPlan plan_overlay_sheets(const config::OutputOptions& o, const OverlayInputs& inputs,
                              const std::vector<SheetGeometry>& pages) {
  const OverlayFont& font = *inputs.font;
  const uint32_t total = static_cast<uint32_t>(pages.size());
  SheetPdf sheets;
  std::string resources;
  const SheetWatermark wm = add_sheet_watermark(sheets, o, font, resources);
  if (inputs.stamp) add_sheet_stamp(sheets, o, *inputs.stamp, resources);
  GlyphForms glyphs(sheets, font);

  struct SheetPage {
    PageBox box;
    int rotate = 0;
    std::string content;
  };
  std::vector<SheetPage> sheet_pages;
  std::map<std::string, int> sheet_of;
  SheetPlan plan;
  plan.in_document.assign(total, false);
  for (uint32_t p = 0; p < total; ++p) {
    const SheetGeometry& g = pages[p];
    if (g.trim_differs) {
      plan.in_document[p] = plan.any_in_document = true;
      continue;
    }
    std::string content = sheet_content_of_page(o, font, glyphs, wm, inputs.stamp, g.frame, p,
                                                counted_total(o, total));
    if (content.empty()) continue;
    // The sheet's box and turn are the page's, so qpdf lays it on exactly.
    const std::string key = std::to_string(g.frame.rotation) + " " + pdf_number(g.frame.box.l) +
                            " " + pdf_number(g.frame.box.b) + " " + pdf_number(g.frame.box.r) +
                            " " + pdf_number(g.frame.box.t) + "\n" + content;
    auto found = sheet_of.find(key);
    if (found == sheet_of.end()) {
      found = sheet_of.emplace(key, static_cast<int>(sheet_pages.size()) + 1).first;
      sheet_pages.push_back({g.frame.box, (g.frame.rotation % 4) * 90, "q\n" + content + "Q\n"});
    }
    plan.to.push_back(static_cast<int>(p) + 1);
    plan.from.push_back(found->second);
  }
  resources += glyphs.resources();
  if (!resources.empty()) resources = "/XObject <<" + resources + ">>";
  for (const SheetPage& sp : sheet_pages) sheets.add_page(sp.box, sp.rotate, sp.content, resources);
  plan.sheet_count = sheets.page_count();
  if (!plan.to.empty()) plan.sheet_file_bytes = sheets.finish();
  return plan;
}

// qpdf's arguments laying the sheets of `sheet_file` over `pdf` into `out`.
std::vector<std::string> overlay_args(const fs::path& pdf, const fs::path& sheet_file,
                                      const SheetPlan& plan, const fs::path& out) {
  std::vector<std::string> args = {path_to_qpdf_arg(pdf), "--overlay", path_to_qpdf_arg(sheet_file),
                                   "--to=" + page_list(plan.to)};
  if (plan.sheet_count == 1) {
    args.insert(args.end(), {"--from=", "--repeat=1"});
  } else {
    std::string list;
    for (int f : plan.from) list += (list.empty() ? "" : ",") + std::to_string(f);
    args.push_back("--from=" + list);
  }
  args.insert(args.end(), {"--", path_to_qpdf_arg(out)});
  return args;
}

// Draws the overlays into the pages of `in` marked in `only` (all when
// empty) with PDFium and saves the result as `out` (which may be `in`).
util::Status draw_into_file(const fs::path& in, const config::OutputOptions& o,
                            const std::vector<bool>& only, const fs::path& out) {
  auto doc = open_pdf_file(in);
  if (!doc) return doc.error();
  if (auto drawn = draw_text_overlays_on(doc.value(), o, only); !drawn) return drawn.error();
  return save_pdf_file(doc.value(), out);
}

util::Status rename_over(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return util::os_error(errno, {}, to.parent_path());
  return util::Ok{};
}

bool same_plan(const SheetPlan& a, const SheetPlan& b) {
  return a.sheet_file_bytes == b.sheet_file_bytes && a.to == b.to && a.from == b.from &&
         a.in_document == b.in_document;
}

// qpdf laying on the sheets of a plan, run apart from the caller.
struct SheetsLaidOn {
  SheetPlan plan;
  util::WorkFiles files;
  fs::path out;
  std::future<util::Result<QpdfRun>> run;
};

// Starts qpdf on the sheets of `plan`, which has some.
util::Result<std::unique_ptr<SheetsLaidOn>> start_laying_on(const fs::path& pdf, SheetPlan plan) {
  auto laid = std::make_unique<SheetsLaidOn>();
  laid->plan = std::move(plan);
  const fs::path sheet_file = laid->files.make("pdf");
  if (auto written = write_bytes(sheet_file, laid->plan.sheet_file_bytes); !written)
    return written.error();
  laid->out = laid->files.make("pdf");
  laid->run = std::async(
      std::launch::async,
      [args = overlay_args(pdf, sheet_file, laid->plan, laid->out)] { return run_qpdf(args); });
  return laid;
}

// The sheets laid on by qpdf (`laid`, started already), then any page qpdf
// could not take drawn in the document; `pdf` is replaced at the end.
util::Result<StampedFile> finish_laying_on(const fs::path& pdf, const config::OutputOptions& o,
                                           SheetsLaidOn& laid) {
  StampedFile stamped;
  auto ran = laid.run.get();
  if (!ran) {
    // A file qpdf cannot read (damaged data PDFium repairs, an encrypted
    // attachment) still gets its overlays: drawn into the pages with
    // PDFium, the slower way, as a plain save accepts such files too.
    util::append_log("疊加改用 PDFium 畫入頁面：" + ran.error().text);
    const fs::path redrawn = laid.files.make("pdf");
    if (auto drawn = draw_into_file(pdf, o, {}, redrawn); !drawn) return drawn.error();
    if (auto moved = rename_over(redrawn, pdf); !moved) return moved.error();
    stamped.pdfium_wrote = true;
    return stamped;
  }
  stamped.qpdf = std::move(ran.value());
  if (laid.plan.any_in_document) {
    if (auto drawn = draw_into_file(laid.out, o, laid.plan.in_document, laid.out); !drawn)
      return drawn.error();
    stamped.pdfium_wrote = true;
  }
  if (auto moved = rename_over(laid.out, pdf); !moved) return moved.error();
  return stamped;
}

}  // namespace

util::Result<StampedFile> stamp_text_overlays(const fs::path& pdf, const config::OutputOptions& o) {
  auto inputs = load_overlay_inputs(o);
  if (!inputs) return inputs.error();
  // qpdf starts on a guess, that every page is framed as the first, while
  // PDFium reads the frames of the others; where the guess holds (a
  // document of one page size, the common case) its output stands, and the
  // reading cost no time.
  std::unique_ptr<SheetsLaidOn> guessed;
  auto geometry = read_sheet_geometry(pdf, [&](const SheetGeometry& first, uint32_t total) {
    if (first.moved_by_qpdf) return;
    SheetPlan guess =
        plan_overlay_sheets(o, inputs.value(), std::vector<SheetGeometry>(total, first));
    if (guess.to.empty()) return;
    if (auto started = start_laying_on(pdf, std::move(guess))) guessed = std::move(started.value());
  });
  if (!geometry) return geometry.error();
  if (geometry->empty()) return StampedFile{};
  HeldBoxes held;
  if (std::any_of(geometry->begin(), geometry->end(),
                  [](const SheetGeometry& g) { return g.moved_by_qpdf; })) {
    // The pages qpdf would move get their visible box first, and are read
    // again; a file that cannot take that has them drawn in the document.
    guessed.reset();
    auto holding = hold_pages_in_view(pdf);
    if (!holding) return holding.error();
    held = std::move(holding.value());
    geometry = read_sheet_geometry(pdf, [](const SheetGeometry&, uint32_t) {});
    if (!geometry) return geometry.error();
    for (SheetGeometry& g : geometry.value()) g.trim_differs = g.trim_differs || g.moved_by_qpdf;
  }
  SheetPlan plan = plan_overlay_sheets(o, inputs.value(), geometry.value());
  if (!plan.to.empty()) {
    if (!guessed || !same_plan(guessed->plan, plan)) {
      guessed.reset();
      auto started = start_laying_on(pdf, std::move(plan));
      if (!started) return started.error();
      guessed = std::move(started.value());
    }
    auto stamped = finish_laying_on(pdf, o, *guessed);
    if (stamped) stamped->held = std::move(held);
    return stamped;
  }
  guessed.reset();
  if (!plan.any_in_document) return StampedFile{false, {}, std::move(held)};
  util::WorkFiles files;
  const fs::path out = files.make("pdf");
  if (auto drawn = draw_into_file(pdf, o, plan.in_document, out); !drawn) return drawn.error();
  if (auto moved = rename_over(out, pdf); !moved) return moved.error();
  return StampedFile{true, {}, std::move(held)};
}

}  // namespace engine
