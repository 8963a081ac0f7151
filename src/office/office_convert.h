// Office document to PDF, the parent side.
//
// The conversion runs in a --convert child of this executable, watched with
// a time-limit; Office processes the child started and left behind are
// ended; when Office fails and no password is involved, LibreOffice takes
// over. The child leads a process group of its own, which is ended whole
// once the child has ended or timed out. Without an automation layer
// (LibreOffice with its UNO bridge) LibreOffice's command line converts
// directly. The password reaches the child in an in-memory file it alone
// inherits (convert_child.h), never on a command line or in an environment,
// and LibreOffice never gets it.
// Blocks the calling thread; any thread; calls do not share files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/file_kinds.h"
#include "util/result.h"

namespace office {

namespace fs = std::filesystem;

struct ConvertOptions {
  std::string range;     // Excel: sheet numbers, page-range syntax; may be empty
  std::string password;  // open password; empty when none was given
  uint8_t fit = 0;       // Excel: one page wide
  uint8_t sheets = 0;    // Excel: 0 active sheet, 1 whole workbook, 2 listed sheets
};

// The failure of a given password that does not open the document.
inline constexpr const char* kWrongPasswordText = "打不開，密碼可能不對";

// A document that needs its open password fails with kind kPasswordNeeded
// (its text is the code "PW") when no password was given; with one, it
// fails with kWrongPasswordText.
util::Status convert_office_document(const fs::path& source, const fs::path& dest,
                                     const ConvertOptions& options, int timeout_s);

// What the parent asks of the world, replaceable in tests.
struct OfficeParentHooks {
  std::function<bool(util::OfficeKind)> app_registered;
  fs::path child_program;  // empty: the start fails
};
OfficeParentHooks default_office_parent_hooks();
util::Status convert_office_document_with(const OfficeParentHooks& hooks, const fs::path& source,
                                          const fs::path& dest, const ConvertOptions& options,
                                          int timeout_s);

// Ids of running processes whose executable name is this one (ASCII case
// ignored), from /proc.
std::vector<uint32_t> list_process_ids(std::string_view process_name);

// Whether the process named in the pid file still runs, and its id (0 when
// the file is missing or not a plain decimal number).
std::pair<bool, uint32_t> office_process_still_running(const fs::path& pid_file,
                                                       std::string_view process_name);

// Ends the process of the pid file when it still runs, and logs it.
void kill_new_office_processes(const fs::path& pid_file, std::string_view process_name);

std::string format_libreoffice_fallback_error(std::string_view office_message,
                                              std::string_view libreoffice_message);

// The time-limit of the child: the time-out, but at most 40 s for a
// PowerPoint file with a password (a wrong one makes PowerPoint wait).
int office_child_limit_s(util::OfficeKind kind, bool has_password, int timeout_s);

// The source bytes as the child gets them: a UTF-8 CSV without a byte-order
// mark gets one, so that Office does not read it in a legacy code page.
std::string prepare_office_input(std::string_view extension, std::string content);

}  // namespace office
