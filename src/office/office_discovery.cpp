/*
 * Finds what can turn an Office document into PDF here. office_app maps a kind to its row in a
 * fixed three-row table, and office_app_registered defers entirely to uno_available. find_soffice
 * searches for LibreOffice's launcher. office_status_text_for builds the settings line from a
 * registration test and whether soffice was found; office_status_text passes a test that registers
 * nothing, so it can only produce the LibreOffice line or the no-converter line.
 */
#include "office/office_discovery.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "office/uno_session.h"
#include "platform/process.h"
#include "util/env.h"

namespace office {
namespace {

constexpr OfficeApp kApps[] = {
    {"Word.Application", "WINWORD.EXE", "Word"},
    {"Excel.Application", "EXCEL.EXE", "Excel"},
    {"PowerPoint.Application", "POWERPNT.EXE", "PowerPoint"},
};

// stat follows symlinks; a directory, or a file this process may not execute, is refused.
bool usable_program(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The Document Foundation's own packages install to /opt/libreofficeX.Y;
// the newest version wins.
std::vector<fs::path> opt_installs() {
  std::vector<fs::path> out;
  glob_t g{};
  // When nothing matches, glob returns nonzero and the list stays empty.
  if (glob("/opt/libreoffice*/program/soffice", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(b.string().begin(), b.string().end(), a.string().begin(),
                                        a.string().end());
  });
  return out;
}

}  // namespace

const OfficeApp& office_app(util::OfficeKind kind) {
  const auto index = static_cast<size_t>(kind);
  // Release builds skip the assert, and the clamp then gives any index past the table the last
  // row, PowerPoint.
  assert(index < std::size(kApps) && "office_app needs an Office kind, not kNone");
  return kApps[std::min(index, std::size(kApps) - 1)];
}

bool office_app_registered(util::OfficeKind) {
  // No Microsoft Office runs on Linux: LibreOffice driven through UNO stands
  // in for Word, Excel and PowerPoint alike.
  return uno_available();
}

std::optional<fs::path> find_soffice() {
  if (const auto& forced = util::env().zedid_soffice) {
    // A set variable ends the search: empty or unusable gives no launcher, with no fallback to
    // PATH.
    if (forced->empty() || !usable_program(*forced)) return std::nullopt;
    return fs::path(*forced);
  }
  for (const char* name : {"soffice", "libreoffice"}) {
    if (auto found = platform::find_program(name)) return found;
  }
  // Fixed places come after PATH: the distribution folder first, then the /opt installs in the
  // order opt_installs gives.
  std::vector<fs::path> fixed = {"/usr/lib/libreoffice/program/soffice"};
  for (auto& p : opt_installs()) fixed.push_back(std::move(p));
  for (const auto& p : fixed)
    if (usable_program(p)) return p;
  return std::nullopt;
}

std::string office_status_text_for(const std::function<bool(util::OfficeKind)>& app_registered,
                                   bool soffice_found) {
  std::string names;
  for (auto kind :
       {util::OfficeKind::kWord, util::OfficeKind::kExcel, util::OfficeKind::kPowerPoint}) {
    if (!app_registered(kind)) continue;
    // Example: Word and Excel registered, PowerPoint not, gives the prefix followed by Word、Excel.
    if (!names.empty()) names += "、";
    names += office_app(kind).display_name;
  }
  if (!names.empty()) return "轉檔使用：" + names;
  if (soffice_found) return "轉檔使用：LibreOffice（複雜排版可能與 Office 不同）";
  return "此電腦未安裝 Office，只能用列印方式輸出";
}

std::string office_status_text() {
  // The applications registered here are LibreOffice's stand-ins for Word,
  // Excel and PowerPoint: the user is told that LibreOffice converts.
  return office_status_text_for([](util::OfficeKind) { return false; }, find_soffice().has_value());
}

}  // namespace office
