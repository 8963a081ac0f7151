// AppConfig and config.txt.
//
// config.txt in the data folder holds one "key=value" line per setting, in a
// fixed order: the 19 AppConfig keys, then the 35 persisted output options.
// Reading never fails: a missing or damaged file, an unknown key or a bad
// value gives defaults; a line that is not valid UTF-8 is skipped alone.
// Writing never reports: the file is replaced whole through a temporary file
// and a rename, so a reader in another process (agent, quick-save child) sees
// the old file or the new one, never half of one.
//
// Numbers are read and written without the C locale (from_chars/to_chars).
// All functions are free and keep no state except the context-menu probe hook,
// which is set once at start-up before other threads run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/output_options.h"

namespace config {

// The codes of `after` and `split` by name; config.txt keeps the numbers.
// A code past the last name reads as none of them.
enum class AfterSave : uint8_t { kNothing = 0, kOpenFile = 1, kShowInFolder = 2 };
enum class SplitMode : uint8_t { kNone = 0, kEveryN = 1, kByRanges = 2 };
// The code of `sheets`: which sheets of an Excel workbook are converted.
enum class ExcelSheets : uint8_t { kActive = 0, kAll = 1, kListed = 2 };

struct AppConfig {
  std::string dir;              // save folder; default the Documents folder
  std::string rule = "{名稱}";  // file-name rule
  uint8_t after = 1;            // after a save: 0 nothing, 1 open the file, 2 show it in its folder
  bool quick_opts = false;      // the base quick-save printer applies `options`
  bool quick_show = true;       // show a quick-saved file in the file manager
  uint8_t theme = 3;            // colour theme row (consumers clamp to 3)
  uint8_t sheets = 0;           // Excel: 0 active sheet, 1 all, 2 listed
  bool fit_wide = true;         // Excel: one page wide
  bool marks = true;            // one bookmark per merged input
  uint8_t split = 0;            // 0 none, 1 every split_n pages, 2 by split_ranges
  uint32_t split_n = 1;         // at least 1 after reading
  std::string split_ranges;
  bool watch_on = false;
  std::string watch_in;
  std::string watch_out;
  bool watch_opts = false;         // watch-folder outputs apply `options`
  uint8_t watch_orient = 0;        // coded like orient; at most 2 after reading
  bool menu = false;               // file-manager context menu for Office files
  std::vector<uint16_t> base_off;  // base printer ports (19161, 19162) switched off, in order
  OutputOptions options;
};

// Answers whether the context-menu entry is installed; decides `menu` when
// config.txt has no menu line.
using MenuProbe = std::function<bool()>;

// Installs the probe load_config() uses when it is given none. Call once at
// start-up, before other threads run. Without one, `menu` defaults to false.
void set_menu_probe(MenuProbe probe);

AppConfig default_app_config();
OutputOptions default_output_options();

// The defaults overlaid with config.txt. The probe (else the installed hook)
// runs only when the file has no menu line.
AppConfig load_config(const MenuProbe& menu_probe = nullptr);

// Rewrites config.txt whole (54 lines); failures are dropped.
void save_config(const AppConfig& config);

// The 54 lines save_config writes, each ended by a line feed.
std::string config_file_text(const AppConfig& config);

// Sets the persisted option named by key from its value text by that key's
// rules (bad value -> the key's bad-value default, then its limits). Keys
// that are none of the 35 are ignored; the six job fields are unreachable.
void set_output_option(OutputOptions& options, std::string_view key, std::string_view value);

// The 35 persisted (key, value text) pairs in file order; line breaks in
// texts are left for the writer to flatten.
std::vector<std::pair<std::string, std::string>> output_option_pairs(const OutputOptions& options);

// Every CR and every LF becomes one blank (CR LF gives two blanks).
std::string flatten_line_breaks(std::string_view text);

// The value texts of config.txt, shared with presets.txt and --set.
// parse_unsigned: an optional "+" then decimal digits, fitting max_value.
// parse_real: strict decimal syntax, finite, within float range; an underflow
// reads as zero of its sign.
bool parse_unsigned(std::string_view text, uint64_t max_value, uint64_t& out);
bool parse_real(std::string_view text, float& out);
// Shortest round-trip positional form: 60, 12.5, -0, 0.0000001.
std::string format_real(float value);

inline AfterSave after_save(const AppConfig& c) { return AfterSave(c.after); }
inline SplitMode split_mode(uint8_t split) { return SplitMode(split); }
inline ExcelSheets excel_sheets(uint8_t sheets) { return ExcelSheets(sheets); }

}  // namespace config
