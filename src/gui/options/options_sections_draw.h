// The bodies of the fourteen option sections, each given the values it
// edits. Sections 1 to 4 also get the panel's change flag (a change there
// writes config.txt at the end of the frame); every body returns whether it
// edited anything, so the panel hands its values back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/intent.h"
#include "app/options/options_values.h"

namespace app {

// Pages, split, file size, grayscale.
bool draw_pages_section(config::OutputOptions& options, bool& flag, bool& marks);
bool draw_split_section(bool& flag, uint8_t& split, uint32_t& split_n, std::string& split_ranges);
bool draw_size_section(bool& flag, uint8_t& size);
bool draw_gray_section(bool& flag, bool& gray, bool& nobg);

// Watermark, page numbers, header and footer, stamp, letterhead, crop.
bool draw_watermark_section(config::OutputOptions& o);
bool draw_page_number_section(config::OutputOptions& o);
bool draw_header_footer_section(config::OutputOptions& o);
bool draw_stamp_section(config::OutputOptions& o, Intents& intents);
bool draw_letterhead_section(config::OutputOptions& o, Intents& intents);
bool draw_crop_section(config::OutputOptions& o);

// Password, print to paper, image export, Excel.
bool draw_password_section(bool& pw_on, std::string& open_pw, bool& no_print, bool& no_copy);
bool draw_print_section(std::string& printer, uint16_t& copies, bool& duplex, bool& monochrome,
                        const std::vector<std::string>& printer_names, Intents& intents);
bool draw_image_export_section(uint32_t& dpi);
bool draw_excel_section(uint8_t& sheets, bool& fit_wide, std::string& sheet_list);

}  // namespace app
