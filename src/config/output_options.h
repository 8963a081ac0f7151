// OutputOptions: what the output pipeline applies to one output.
//
// Thirty-five fields are persisted (config.txt, each quick-save set in
// presets.txt); seven belong to one job and are never written anywhere:
// page_range, pw_on, open_pw, no_print, no_copy, doc_label, page_total. A record read from
// a file therefore always has them empty or false, which is why quick saves
// and watch-folder outputs are never encrypted.
//
// The in-class initialisers are the defaults; default_output_options() and a
// value-initialised record are the same. Out-of-range codes (num_pos, size,
// nup, ...) may arrive from a hand-edited file: consumers clamp them before
// using them as an index.
#pragma once

#include <cstdint>
#include <string>

namespace config {

// The codes of `size` by name; the files keep the numbers. A code past the
// last name reads as none of them.
enum class Compression : uint8_t { kUntouched = 0, kNormal = 1, kSmallest = 2 };
// The codes of `orient` (and of AppConfig::watch_orient).
enum class Orientation : uint8_t { kAsInSource = 0, kPortrait = 1, kLandscape = 2 };

struct OutputOptions {
  std::string page_range;  // job only: pages to output; empty = all
  uint8_t nup = 1;         // pages per sheet
  uint8_t orient = 0;      // 0 as in the source, 1 portrait, 2 landscape
  bool wm_on = false;      // watermark
  std::string wm_text = "機密文件";
  float wm_size = 60;    // text size, 6..300
  float wm_angle = 45;   // degrees
  float wm_alpha = 20;   // opacity in percent, 1..100
  bool wm_red = true;    // red; grey when false
  bool wm_tile = false;  // repeated over the page; one in the centre when false
  bool num_on = false;   // page numbers
  std::string num_fmt = "{頁}／{總}";
  uint8_t num_pos = 1;     // 0 left, 1 centre, 2 right
  bool num_top = false;    // at the top; at the bottom when false
  bool stamp_on = false;   // stamp or signature image
  std::string stamp;       // image path
  float stamp_mm = 35;     // width in mm, at least 1
  float stamp_x = 20;      // mm from the right edge
  float stamp_y = 25;      // mm from the bottom edge
  bool stamp_last = true;  // last page only; every page when false
  bool paper_on = false;   // letterhead underlay
  std::string paper;       // letterhead path (PDF or image)
  bool crop_on = false;
  float crop_l = 0;       // crop box, mm from the left edge
  float crop_t = 0;       // mm from the top edge
  float crop_w = 100;     // width in mm (may be anything; the pipeline checks)
  float crop_h = 60;      // height in mm
  uint8_t size = 0;       // 0 untouched, 1 normal compression, 2 smallest
  bool pw_on = false;     // job only: encrypt with open_pw
  std::string open_pw;    // job only: never persisted, logged or shown
  bool no_print = false;  // job only: forbid printing
  bool no_copy = false;   // job only: forbid copying text
  bool gray = false;      // grayscale
  bool nobg = false;      // remove large background fills
  bool hf_on = false;     // header and footer
  std::string head = "{名稱}";
  std::string foot = "{日期}";
  uint8_t head_pos = 0;  // 0 left, 1 centre, 2 right
  uint8_t foot_pos = 2;
  float hf_size = 9;      // points, 5..30
  std::string doc_label;  // job only: replaces {名稱} in overlay texts
  // Job only: the page count the overlays count to ({總}, the stamp's last
  // page) when the pages are the first ones of a longer output (a preview
  // shown before the whole is built); 0 or fewer than the pages: their own.
  uint32_t page_total = 0;
};

inline Compression compression(const OutputOptions& o) { return Compression(o.size); }
inline Orientation orientation(const OutputOptions& o) { return Orientation(o.orient); }

}  // namespace config
