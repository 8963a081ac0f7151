// The fourteen sections of the output-options panel: titles, when a title
// carries the marker, and which start open. No ImGui here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace app {

// Ideographic space and black circle, appended to a section's title while
// its feature is on.
inline constexpr std::string_view kSectionMarker = "\u3000\u25CF";

enum class SectionOpen { kAlways, kWhenMarked, kNever };

struct SectionInfo {
  std::string_view title;
  SectionOpen open_at_first;
};

inline constexpr size_t kSectionCount = 14;

// In screen order.
inline constexpr std::array<SectionInfo, kSectionCount> kSections = {{
    {"頁面", SectionOpen::kAlways},
    {"拆分成多個檔", SectionOpen::kWhenMarked},
    {"檔案大小", SectionOpen::kAlways},
    {"灰階／省墨", SectionOpen::kWhenMarked},
    {"浮水印", SectionOpen::kWhenMarked},
    {"頁碼", SectionOpen::kWhenMarked},
    {"頁首頁尾", SectionOpen::kWhenMarked},
    {"印章／簽名圖", SectionOpen::kWhenMarked},
    {"信紙底圖", SectionOpen::kWhenMarked},
    {"裁切成指定尺寸", SectionOpen::kWhenMarked},
    {"密碼與限制", SectionOpen::kWhenMarked},
    {"列印到紙", SectionOpen::kNever},
    {"另存圖片", SectionOpen::kNever},
    {"Excel 轉檔", SectionOpen::kNever},
}};

// Whether section `index` shows the marker for these settings.
bool section_marked(size_t index, const config::AppConfig& config);

// The title, followed by the marker when marked.
std::string section_header_text(std::string_view title, bool marked);

// Whether the section is open the first time it is drawn.
bool section_open_at_first(size_t index, bool marked);

// The text without every trailing marker (repeated ones too); a view of the
// input. A black circle that does not end the text stays.
std::string_view trim_section_marker(std::string_view text);

}  // namespace app
