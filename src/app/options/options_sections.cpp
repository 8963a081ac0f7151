/*
 * Decides for each options-panel section whether its settings are in use, and appends the marker
 * to such a section's header. It also chooses, from kSections, which sections start open. Sections
 * are addressed by index; indices with no case, such as 0 and 2, are never marked.
 */
#include "app/options/options_sections.h"

#include "config/app_config.h"
#include "config/output_options.h"

namespace app {

bool section_marked(size_t index, const config::AppConfig& c) {
  const config::OutputOptions& o = c.options;
  switch (index) {
    case 1: return config::split_mode(c.split) != config::SplitMode::kNone;
    case 3: return o.gray || o.nobg;
    case 4: return o.wm_on;
    case 5: return o.num_on;
    case 6: return o.hf_on;
    case 7: return o.stamp_on;
    case 8: return o.paper_on;
    case 9: return o.crop_on;
    case 10: return o.pw_on || o.no_print || o.no_copy;
    default: return false;
  }
}

std::string section_header_text(std::string_view title, bool marked) {
  std::string out(title);
  if (marked) out += kSectionMarker;
  return out;
}

// An out-of-range index starts closed instead of reading past kSections.
bool section_open_at_first(size_t index, bool marked) {
  if (index >= kSections.size()) return false;
  switch (kSections[index].open_at_first) {
    case SectionOpen::kAlways: return true;
    case SectionOpen::kWhenMarked: return marked;
    case SectionOpen::kNever: return false;
  }
  return false;
}

std::string_view trim_section_marker(std::string_view text) {
  while (text.ends_with(kSectionMarker)) text.remove_suffix(kSectionMarker.size());
  return text;
}

}  // namespace app
