/*
 * Works out which Office extensions get the file manager command and writes that list out. It does
 * nothing at all while ZEDID_HOME is set.
 */
#include "office/context_menu.h"

#include <initializer_list>
#include <optional>

#include "office/office_discovery.h"
#include "platform/desktop_entries.h"
#include "util/env.h"

namespace office {

std::vector<std::string> context_menu_extensions(
    const std::function<bool(util::OfficeKind)>& app_test, bool libreoffice_present) {
  std::vector<std::string> offered;
  for (const char* ext : {"docx", "doc", "rtf", "xlsx", "xls", "xlsm", "csv", "pptx", "ppt"}) {
    // The kind is found from a dummy name x.<ext>, so an extension the file-kind table does not
    // recognize is never offered.
    const util::OfficeKind kind = util::is_office_file(std::string("x.") + ext);
    if (kind == util::OfficeKind::kNone) continue;
    if (libreoffice_present || app_test(kind)) offered.emplace_back(ext);
  }
  return offered;
}

void sync_context_menu(bool enabled) {
  if (util::env().zedid_home) return;
  std::vector<std::string> offered;
  // When the command is disabled, an empty list is written, the same as when no converter answers.
  if (enabled) offered = context_menu_extensions(office_app_registered, find_soffice().has_value());
  platform::write_context_menu_entry(offered);
}

void sync_context_menu_thread(bool enabled) { sync_context_menu(enabled); }

}  // namespace office
