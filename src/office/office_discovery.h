// Which converter can turn an Office document into PDF on this computer.
//
// Microsoft Office is never present on Linux: the automation layer under the
// --convert child is LibreOffice driven through UNO, so an application is
// "registered" when LibreOffice and python3-uno are installed. LibreOffice is looked up on PATH
// ("soffice", then "libreoffice"), then in its usual install folders. Nothing is cached: every call
// asks the file system again. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_kinds.h"

namespace office {

namespace fs = std::filesystem;

// The automation row of an Office kind (kWord, kExcel, kPowerPoint only).
struct OfficeApp {
  std::string_view prog_id;       // the automation class name
  std::string_view process_name;  // the application's process, for clean-up
  std::string_view display_name;
};
const OfficeApp& office_app(util::OfficeKind kind);

// Whether the kind's application can be driven by automation here.
bool office_app_registered(util::OfficeKind kind);

// LibreOffice's launcher: a regular, executable file. ZEDID_SOFFICE, when
// set, replaces the search (empty: none), so tests can hide or fake it.
std::optional<fs::path> find_soffice();

// The line the settings page shows about the converter in use.
std::string office_status_text();
std::string office_status_text_for(const std::function<bool(util::OfficeKind)>& app_registered,
                                   bool soffice_found);

}  // namespace office
