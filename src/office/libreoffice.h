// Converting an office document to PDF with LibreOffice run headless.
//
// Every conversion gets a fresh LibreOffice profile of its own under the
// data folder's "lo" (a shared profile makes overlapping conversions fail),
// seeded so that macros never run and links and remote content are never
// loaded; it is removed afterwards. soffice runs in its own process group,
// which is killed as a whole at the time-out (soffice is a launcher; the real
// work happens in soffice.bin). The output is accepted only when it is a
// complete PDF, since LibreOffice exits 0 even when it wrote nothing.
// soffice gets a UTF-8 character set (platform/utf8_locale.h).
// Blocks the calling thread; any thread; conversions may run side by side.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace office {

namespace fs = std::filesystem;

// Converts source (a working copy: the PDF appears beside it) into dest.
// Messages: "未安裝 LibreOffice", "轉檔逾時", "LibreOffice 轉檔失敗", or the
// system's error text when soffice cannot start.
util::Status convert_with_libreoffice(const fs::path& source, const fs::path& dest, int timeout_s);

// LibreOffice reads a CSV file in Latin-1 unless told otherwise, whatever the
// locale or a byte-order mark says: the CSV filter's options for src, UTF-8
// (76) for UTF-8 text and Big5 (57), the legacy code page of Traditional
// Chinese, for anything else; nullopt for a file that is not ".csv".
std::optional<std::string> csv_filter_options(const fs::path& src);

// The registrymodifications.xcu a new profile starts with.
std::string libreoffice_profile_settings();

// LibreOffice keeps a folder ("lu….tmp") in its temporary folder while it
// runs. Each run gets one of its own inside its profile folder (created
// here): TMPDIR, TMP and TEMP for its environment. Whatever a killed run
// leaves there goes with the profile.
std::vector<std::pair<std::string, std::string>> libreoffice_temp_env(const fs::path& profile);

// The named pipes LibreOffice listens on ("OSL_PIPE_…" sockets, which it
// always puts in the system's temporary folder, whatever TMPDIR says) held
// by the processes of a group. A LibreOffice that ends by itself removes
// its own; one that is killed leaves them.
std::vector<fs::path> libreoffice_pipes_of_group(pid_t group);

// Whether a process of the group runs (ended ones waiting to be reaped do
// not: what they held is released).
bool group_still_runs(pid_t group);

// Removes those pipes that are still there as sockets.
void remove_libreoffice_pipes(const std::vector<fs::path>& pipes);

// Notes a run's pipes in its profile folder ("pipes", one path a line, kept
// with those noted before), for remove_dead_libreoffice_leftovers to find
// when the run is killed.
void record_libreoffice_pipes(const fs::path& profile, const std::vector<fs::path>& pipes);

// The pipes a LibreOffice started on the profile at `profile_url` (its
// -env:UserInstallation, as given) will listen on, known before it starts:
// the one that keeps a profile to a single office, named by LibreOffice
// after a digest of that URL, and `accept_pipe` (--accept=pipe,name=…) when
// one is given. Noted before soffice starts, they let a later conversion
// sweep what a run killed at any moment left; no other LibreOffice (the
// user's own included) has these names.
std::vector<fs::path> libreoffice_pipes_for(const std::string& profile_url,
                                            const std::string& accept_pipe = {});

// Removes the pipes the profile notes, once its run's processes are ended:
// a soffice.bin killed from outside cannot remove its own, and a profile
// removed without this would take the only note of them along.
void remove_noted_libreoffice_pipes(const fs::path& profile);

// What killed conversions left: the folders among `folders`' entries named
// by new_work_file_path with one of `extensions` (profiles ".prof", working
// copies' folders ".in") whose maker no longer runs, with what they hold
// (a profile's temporary folder too), and the pipes a profile notes that
// nobody listens on any more; then the UNO pipes ("OSL_PIPE_<uid>_
// quorvel_uno_<pid>_…", named after the process that made them) in the
// pipes' folder whose maker no longer runs and that nobody listens on,
// whether or not a note of them is left. Returns how many folders went.
size_t remove_dead_libreoffice_leftovers(const std::vector<fs::path>& folders,
                                         const std::vector<std::string>& extensions);

}  // namespace office
