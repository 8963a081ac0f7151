// Upkeep of the file manager's "用Quorvel轉成 PDF" command on Office files.
//
// The command is offered for the nine Office extensions a converter here can
// handle: all of them when LibreOffice is installed, else those whose Office
// application answers. Run by the window and the agent at start and by the
// settings page; both processes may run it at once (each write replaces the
// entry whole, the last writer wins). While ZEDID_HOME is set nothing is
// touched, so a portable or test run leaves the user's desktop alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/file_kinds.h"

namespace office {

// docx, doc, rtf, xlsx, xls, xlsm, csv, pptx, ppt: the offered ones, in order.
std::vector<std::string> context_menu_extensions(
    const std::function<bool(util::OfficeKind)>& app_test, bool libreoffice_present);

// Brings the entry in line with the flag and the converters installed.
void sync_context_menu(bool enabled);

// Thread body: sync_context_menu(enabled), then ends. Start it detached.
void sync_context_menu_thread(bool enabled);

}  // namespace office
