// The quick-save sets window's rules: installed state, the free port, the
// update offer, the effects line and what a set copies of the panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/printer_rows.h"
#include "config/output_options.h"
#include "config/quick_sets.h"

namespace app {

// "Quorvel PDF-<name>"
std::string set_printer_name(const config::QuickSet& set);

// Its printer exists under its name and on its port.
bool quick_set_installed(const config::QuickSet& set, const FoundPrinters& found);

// The first of 19163..19199 no set uses; none when all 37 are taken.
std::optional<uint16_t> first_free_set_port(const std::vector<config::QuickSet>& sets);

// The installed printers do not match the sets: a set has no printer of its
// name (on any port), or a printer sits on a "ZEDID_" port that is neither a
// base port nor the port of any set.
bool set_printers_mismatch(const std::vector<config::QuickSet>& sets, const FoundPrinters& found);

// The shortest fixed decimal that reads back as the same float: 100, 12.5.
std::string shortest_decimal(float value);

// "浮水印「機密文件」、裁切 100x60mm、一張放 4 頁", or "不加任何效果".
std::string quick_set_effects(const config::OutputOptions& options);

// The panel's options as a set keeps them: the job's page range, password,
// restrictions and document label are left out, so they never sit in a
// long-lived set record.
config::OutputOptions options_for_set(const config::OutputOptions& panel);

}  // namespace app
