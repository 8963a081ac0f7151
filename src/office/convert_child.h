// The --convert child: converts one Office document in a process of its own.
//
// Arguments after "--convert": input file, output PDF, result file, pid
// file, sheets, range, fit and, when there is an open password, the number
// of an inherited descriptor to read it from (an in-memory file of the
// parent's): the password itself is never on the command line or in the
// environment. It is read once, the descriptor closed, and the copies wiped
// when the conversion ends. Ended from outside (SIGTERM, SIGHUP, SIGINT), the
// child takes its process group with it: LibreOffice and the bridge run
// there, and soffice.bin would otherwise outlive it. The application is driven through the
// automation layer (automation.h), which on Linux is LibreOffice through UNO; without it the child
// reports "此電腦未安裝對應的 Office 程式". The result file holds "OK", or "E:" and the message
// ("E:PW" when the document needs its password). One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "office/automation.h"
#include "util/result.h"

namespace office {

// Arguments after "--convert"; 2 with fewer than seven (nothing written).
int run_convert_child(const std::vector<std::string>& args);

// The password behind an inherited descriptor named by fd_text (decimal,
// above 2): at most 64 KiB of a regular file or pipe, read from its start;
// the descriptor is closed. Empty for anything else.
std::string take_password_from_fd(std::string_view fd_text);

// The same over a given backend and password (tests use a scripted one).
int run_convert_child_with(const std::vector<std::string>& args, AutomationBackend& backend,
                           const std::string& password);

// "PW" when the message mentions a password ("password" in any letter case,
// or "密碼"); otherwise the message as it is.
std::string office_error_code(std::string_view message);

// 0 active sheet, 1 whole workbook, 2 listed sheets; a decimal byte with an
// optional "+"; anything else reads as 0 (values above 2 act like 1).
uint8_t parse_sheets_argument(std::string_view text);
// Only the single character "1" is true.
bool parse_fit_argument(std::string_view text);

// 0-based sheet indexes of a range text, or "工作表編號要在 1～N 之間".
util::Result<std::vector<uint64_t>> excel_sheet_list(std::string_view range, int32_t sheet_count);

// A .pptx that is an OLE compound file, or another PowerPoint file holding
// "EncryptedSummary" in UTF-16LE, is password-protected.
bool powerpoint_encrypted(std::string_view extension, std::string_view content);

// Passed as the open password when none was given, so that a protected
// document fails instead of asking.
inline constexpr std::string_view kPasswordPlaceholder = "\x01q";

}  // namespace office
