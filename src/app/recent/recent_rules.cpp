// The recent outputs window's rules. recent.txt is the only state: each
// action changes it (or the desktop) at once; no saved file is touched.
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <variant>

#include "app/app_state.h"
#include "app/overloaded.h"
#include "app/recent/recent_files.h"
#include "app/recent/recent_intents.h"
#include "app/recent/recent_state.h"
#include "app/services.h"
#include "config/recent_outputs.h"
#include "util/data_folder.h"

namespace app {

namespace {

// recent.txt is gone (a file that was never there counts as cleared).
bool recent_list_gone() {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(util::data_folder().path / "recent.txt", ec);
  return st.type() == fs::file_type::not_found;
}

}  // namespace

// Every case is listed: a new intent without its case does not compile.
void apply_recent_intent(AppState& s, Services& sv, RecentIntent& intent) {
  std::visit(Overloaded{
                 [&](OpenRecentOutput& i) {
                   if (recent_file_exists(i.path))
                     sv.shell_open(i.path, JobLink{s.event_sender, s.repaint});
                 },
                 [&](RevealRecentOutput& i) {
                   if (recent_file_exists(i.path) && sv.reveal_file) sv.reveal_file(i.path);
                 },
                 [&](ShareRecentOutput& i) {
                   if (!recent_file_exists(i.path)) return;
                   s.recent.share_request = i.path;
                   sv.start_phone_share({i.path}, JobLink{s.event_sender, s.repaint});
                 },
                 [&](RemoveRecentOutput& i) { config::remove_recent_output(i.path); },
                 [&](ClearRecentOutputs&) {
                   config::clear_recent_outputs();
                   if (recent_list_gone()) {
                     s.status.push_success("最近輸出紀錄已清空（檔案都還在）");
                   } else {
                     s.status.push_failure("無法清空最近輸出紀錄（recent.txt 刪不掉）");
                   }
                 },
             },
             intent);
}

}  // namespace app
