// Converting an office document to PDF with LibreOffice run headless.
//
// Every conversion gets a fresh LibreOffice profile of its own under the
// data folder's "lo" (a shared profile makes overlapping conversions fail),
// seeded so that macros never run and links and remote content are never
// loaded; it is removed afterwards. soffice runs in its own process group,
// which is killed as a whole at the time-out (soffice is a launcher; the real
// work happens in soffice.bin). The output is accepted only when it is a
// complete PDF, since LibreOffice exits 0 even when it wrote nothing.
// Blocks the calling thread; any thread; conversions may run side by side.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace office {

namespace fs = std::filesystem;

// Converts source (a working copy: the PDF appears beside it) into dest.
// Messages: "未安裝 LibreOffice", "轉檔逾時", "LibreOffice 轉檔失敗", or the
// system's error text when soffice cannot start.
util::Status convert_with_libreoffice(const fs::path& source, const fs::path& dest, int timeout_s);

// The registrymodifications.xcu a new profile starts with.
std::string libreoffice_profile_settings();

// "%PDF-" at the start and "%%EOF" within the last 1,024 bytes.
bool looks_like_complete_pdf(const fs::path& path);

}  // namespace office
