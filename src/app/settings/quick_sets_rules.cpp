// The quick-save sets window's rules. Every change of a set rewrites
// presets.txt in the same frame; adding, deleting and the update offer also
// start the elevated installation, which brings the CUPS queues in line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "app/settings/quick_set_logic.h"
#include "app/settings/settings_intents.h"
#include "app/settings/settings_state.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/quick_sets.h"

namespace app {

namespace {

// Cuts spaces, tabs, CR, LF, form feed and vertical tab from both ends; an empty or all-blank
// string gives an empty one. Example: "  Work \n" gives "Work".
std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Returns null for an index at or past the end; each handler below then does nothing.
config::QuickSet* set_at(AppState& s, size_t index) {
  auto& sets = s.options.quick_sets;
  return index < sets.size() ? &sets[index] : nullptr;
}

}  // namespace

// Every case is listed: a new intent without its case does not compile.
void apply_quick_sets_intent(AppState& s, Services& sv, QuickSetsIntent& intent) {
  auto& sets = s.options.quick_sets;
  // A busy text means a job is running. Deleting, adding and updating printers wait until it
  // clears, while edits of folder, rule and options do not.
  const bool idle = !s.status.busy_text.has_value();
  std::visit(Overloaded{
                 [&](DeleteQuickSet& i) {
                   // An out-of-range index or a busy state drops the request. The save follows the
                   // erase, so presets.txt holds the shortened list.
                   if (!idle || i.index >= sets.size()) return;
                   sets.erase(sets.begin() + std::ptrdiff_t(i.index));
                   sv.save_quick_sets(sets);
                   apply_now(s, sv, InstallPrinters{});
                 },
                 [&](SetQuickSetFolder& i) {
                   if (auto* q = set_at(s, i.index)) {
                     q->folder = std::move(i.text);
                     sv.save_quick_sets(sets);
                   }
                 },
                 [&](PickQuickSetFolder& i) {
                   auto* q = set_at(s, i.index);
                   if (!q) return;
                   DialogRequest r;
                   r.purpose = DialogPurpose::kQuickSetFolder;
                   r.kind = DialogKind::kChooseFolder;
                   r.title = "選擇存檔資料夾";
                   if (!q->folder.empty()) r.start = q->folder;
                   // While a native dialog is already up the click is dropped and folder_pick_port
                   // is left alone, so the open dialog's answer still reaches its own set.
                   if (s.floating.native_dialog_open) return;
                   // Example: a pick on row 2, then row 0 deleted; QuickSetFolderChosen matches by
                   // port and finds the same set, now at row 1.
                   s.settings.folder_pick_port = q->port;
                   request_dialog(s, sv, std::move(r));
                 },
                 [&](SetQuickSetRule& i) {
                   if (auto* q = set_at(s, i.index)) {
                     q->rule = std::move(i.text);
                     sv.save_quick_sets(sets);
                   }
                 },
                 [&](CopyPanelOptionsToSet& i) {
                   if (auto* q = set_at(s, i.index)) {
                     // The set's options are replaced wholesale by options_for_set of the current
                     // config options, not merged.
                     q->options = options_for_set(s.config.options);
                     sv.save_quick_sets(sets);
                   }
                 },
                 [&](TypeNewSetName& i) { s.options.new_set_name = std::move(i.text); },
                 [&](AddQuickSet&) {
                   // No free port, or a truthy result from check_quick_set_name, leaves the list
                   // and the draft name untouched.
                   auto port = first_free_set_port(sets);
                   if (!idle || !port || config::check_quick_set_name(s.options.new_set_name, sets))
                     return;
                   config::QuickSet q;
                   q.port = *port;
                   // The name is checked as typed but stored trimmed, so " A " is saved as "A".
                   q.name = trimmed(s.options.new_set_name);
                   // A new set starts from the config's current folder, file-name rule and
                   // options.
                   q.folder = s.config.dir;
                   q.rule = s.config.rule;
                   q.options = options_for_set(s.config.options);
                   sets.push_back(std::move(q));
                   // Cleared only once the set is added, so a refused name stays in the field.
                   s.options.new_set_name.clear();
                   sv.save_quick_sets(sets);
                   apply_now(s, sv, InstallPrinters{});
                 },
                 [&](UpdateSetPrinters&) {
                   if (idle) apply_now(s, sv, InstallPrinters{});
                 },
                 [&](QuickSetFolderChosen& i) {
                   // The port is taken and cleared first, so a second answer with no new pick
                   // finds no set: an empty port matches nothing in the lookup below.
                   auto port = s.settings.folder_pick_port;
                   s.settings.folder_pick_port.reset();
                   auto set = std::find_if(
                       sets.begin(), sets.end(),
                       [&](const config::QuickSet& q) { return port && q.port == *port; });
                   // The set was deleted since the pick, so the answer is dropped.
                   if (set == sets.end()) return;
                   set->folder = std::move(i.path);
                   sv.save_quick_sets(sets);
                 },
             },
             intent);
}

}  // namespace app
