// Starting the output jobs from the window: each takes copies of what its
// job needs, sets the busy text and starts the job thread (Services).
// The buttons offer them only while no job runs and, for the selected
// document's jobs, while a document with pages is selected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace app {

struct AppState;
struct Services;

// The save folder, trimmed and created with its parents, and config.txt
// written; or nothing after a status message saying why there is none.
std::optional<std::filesystem::path> ensure_save_folder(AppState& state, Services& services);

// The selected document (all = false) or every document, into the save folder.
void start_save_job(AppState& state, Services& services, bool all);

// The selected document's pages as PNG (0) or JPG (1) files in the save folder.
void start_image_export_job(AppState& state, Services& services, uint8_t format);

// Opens the save dialog for the selected document; the answer comes back
// through on_save_as_chosen.
void start_save_as(AppState& state, Services& services);
void on_save_as_chosen(AppState& state, Services& services, const std::filesystem::path& target);

// The selected document on the chosen printer.
void start_print_job(AppState& state, Services& services);

}  // namespace app
