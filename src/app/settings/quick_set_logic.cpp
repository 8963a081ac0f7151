/*
 * Holds the quick-save sets window's rules. set_printer_name builds the name that
 * quick_set_installed and set_printers_mismatch look for among the found printers.
 * first_free_set_port scans the set port range in order. quick_set_effects summarizes a set's
 * options, with shortest_decimal formatting the crop sizes. options_for_set copies the panel minus
 * its per-job fields.
 */
#include "app/settings/quick_set_logic.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "config/app_config.h"
#include "config/printer_ports.h"
#include "printers/virtual_printers.h"

namespace app {

std::string set_printer_name(const config::QuickSet& set) {
  return std::string(printers::kSetPrinterPrefix) + set.name;
}

bool quick_set_installed(const config::QuickSet& set, const FoundPrinters& found) {
  return printer_installed(found, set_printer_name(set), set.port);
}

std::optional<uint16_t> first_free_set_port(const std::vector<config::QuickSet>& sets) {
  // The counter is wider than uint16_t, so the condition can turn false after the last port
  // whatever its value. Each port scans every set.
  for (uint32_t port = config::kFirstSetPort; port <= config::kLastSetPort; ++port) {
    bool used = std::any_of(sets.begin(), sets.end(),
                            [&](const config::QuickSet& s) { return s.port == port; });
    if (!used) return uint16_t(port);
  }
  return std::nullopt;
}

bool set_printers_mismatch(const std::vector<config::QuickSet>& sets, const FoundPrinters& found) {
  for (const auto& set : sets) {
    const std::string name = set_printer_name(set);
    bool named =
        std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == name; });
    // This pass checks the name only, so a set's printer on the wrong port does not count as a
    // mismatch here.
    if (!named) return true;
  }
  for (const auto& [name, port_name] : found) {
    // rfind at position 0 tests for the prefix, so printers on foreign ports are ignored.
    if (port_name.rfind(printers::kPortPrefix, 0) != 0) continue;
    bool base = false;
    // Base printers' ports never count against the sets.
    for (const auto& b : printers::kBasePrinterTable) base = base || port_name == b.port_name;
    if (base) continue;
    bool of_a_set = std::any_of(sets.begin(), sets.end(), [&](const config::QuickSet& s) {
      return port_name == own_port_name(s.port);
    });
    if (!of_a_set) return true;
  }
  return false;
}

std::string shortest_decimal(float value) {
  char buf[64];
  // Fixed format with no precision gives the shortest round-tripping text, so 12.5f gives "12.5"
  // and 100.0f gives "100".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // On failure the fallback uses std::to_string's six decimals, such as "12.500000".
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

std::string quick_set_effects(const config::OutputOptions& o) {
  std::vector<std::string> items;
  if (o.wm_on) items.push_back("浮水印「" + o.wm_text + "」");
  if (o.num_on) items.push_back("頁碼");
  if (o.stamp_on) items.push_back("印章");
  if (o.paper_on) items.push_back("信紙底圖");
  if (o.crop_on)
    items.push_back("裁切 " + shortest_decimal(o.crop_w) + "x" + shortest_decimal(o.crop_h) + "mm");
  if (o.nup > 1) items.push_back("一張放 " + std::to_string(o.nup) + " 頁");
  // Portrait gives one item, any other orientation except as-in-source gives the landscape item,
  // and as-in-source adds nothing.
  if (config::orientation(o) == config::Orientation::kPortrait)
    items.push_back("全部直式");
  else if (config::orientation(o) != config::Orientation::kAsInSource)
    items.push_back("全部橫式");
  if (o.hf_on) items.push_back("頁首頁尾");
  if (o.gray) items.push_back("灰階");
  if (o.nobg) items.push_back("去底色");
  // Normal compression and every level other than untouched map to two labels, and untouched adds
  // nothing.
  if (config::compression(o) == config::Compression::kNormal)
    items.push_back("壓縮一般");
  else if (config::compression(o) != config::Compression::kUntouched)
    items.push_back("壓縮最小");
  if (items.empty()) return "不加任何效果";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes only between items, never before the first.
    if (i) out += "、";
    out += items[i];
  }
  return out;
}

config::OutputOptions options_for_set(const config::OutputOptions& panel) {
  config::OutputOptions o = panel;
  o.page_range.clear();
  o.pw_on = false;
  // The password bytes are zeroed first, because clear() keeps the string's buffer and its old
  // contents.
  std::fill(o.open_pw.begin(), o.open_pw.end(), '\0');
  o.open_pw.clear();
  o.no_print = false;
  o.no_copy = false;
  o.doc_label.clear();
  return o;
}

}  // namespace app
