// How documents come in: the inbox (print jobs, request files of a second
// start) and added files (start-up, dropped, the add dialog).
#pragma once

#include <filesystem>
#include <vector>

namespace app {

struct AppState;
struct Services;

// Takes new "pdf" files of the inbox to the loader and reads, deletes and
// acts on "req" request files.
void scan_inbox(AppState& state, Services& services);

// Folders, convertible files, files the virtual printer can take, and the rest.
void add_files(AppState& state, Services& services, const std::vector<std::filesystem::path>& files);

}  // namespace app
