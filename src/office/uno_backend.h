// The automation layer filled by LibreOffice through UNO.
//
// Word, Excel and PowerPoint are stood in for by Writer, Calc and Impress:
// the objects below answer the members the --convert child calls (Documents,
// Workbooks, Presentations, Open, Sheets, Item, Visible, PageSetup,
// ExportAsFixedFormat, SaveAs, Close, Quit...) by requests to a UnoSession.
// Open loads the working copy hidden with the password; a missing or wrong
// password fails with a message that holds "password". An Excel sheet is
// hidden or shown, its page style set to one page wide, and the PDF written
// by LibreOffice's own PDF export. One LibreOffice per application object,
// ended with it. One thread.
#pragma once

#include <memory>

#include "office/automation.h"

namespace office {

// A backend whose every Office class is registered when uno_available().
std::unique_ptr<AutomationBackend> uno_automation_backend();

}  // namespace office
