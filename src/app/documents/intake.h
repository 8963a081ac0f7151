// How documents come in: the inbox (print jobs, request files of a second
// start) and added files (start-up, dropped, the add dialog, request lines).
// These run on the window thread and only start jobs; the slow work is in
// intake_jobs.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_request.h"

namespace app {

namespace fs = std::filesystem;

struct AppState;
struct Services;

// Takes new "pdf" files of the inbox to the loader and reads, deletes and
// acts on "req" request files. Other files (".PDF", ".part", ".conv") stay.
void scan_inbox(AppState& state, Services& services);

// Folders (one level, convertible files only), convertible files, files the
// virtual printer can take through CUPS, and "不支援：{}" for the rest.
void add_files(AppState& state, Services& services, const std::vector<fs::path>& files);

// Nothing for an empty list; else running_conversions + 1 and the job.
void start_conversion_job(AppState& state, Services& services, std::vector<fs::path> files,
                          std::string password);

// The next entry of a folder listing that is a convertible file; entries
// that cannot be read are skipped. None at the end.
std::optional<fs::path> next_convertible_entry(fs::directory_iterator& it);

// The lines of a request file: LF-separated, a CR before the LF dropped,
// empty lines skipped; text that is not valid UTF-8 counts as empty.
std::vector<fs::path> parse_request_lines(const std::string& bytes);

// Never handed to the printer, whatever their content (lower-case).
bool is_refused_kind(const fs::path& path);

// The add dialog: several files, "支援的檔案" (35 extensions) and
// "所有檔案（能列印的都可以）".
DialogRequest add_files_dialog_request();

inline constexpr const char* kMissingPrinterText =
    "這種檔案要先安裝「Quorvel PDF」印表機才能轉（設定 → 虛擬印表機）";

}  // namespace app
