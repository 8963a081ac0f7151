/*
 * Shows native file dialogs by running zenity. The request becomes zenity arguments, the program
 * runs on its own thread, and its standard output is split into paths that come back as a
 * DialogResult. request_dialog and on_dialog_result share the floating.native_dialog_open flag,
 * which is set when a dialog is asked for and cleared when its answer arrives, so only one dialog
 * is open at a time. The answer's purpose decides which area's intent it becomes.
 */
#include "app/dialog_service.h"

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/app_state.h"
#include "app/dialog_request.h"
#include "app/documents/documents_intents.h"
#include "app/options/options_intents.h"
#include "app/output/output_intents.h"
#include "app/services.h"
#include "app/settings/settings_intents.h"
#include "app/settings/settings_state.h"
#include "app/window/floating_state.h"
#include "app/window/status_state.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/result.h"
#include "util/utf8.h"

namespace app {

std::string case_insensitive_pattern(const std::string& extension) {
  // Without this case, "*" would become "*.*" and miss files that have no extension.
  if (extension == "*") return "*";
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += util::ascii_lower(char(c));
      out += char(std::toupper(c));
      out += ']';
    } else {
      // Digits and other characters stay as they are: "mp3" gives "*.[mM][pP]3".
      out += char(c);
    }
  }
  return out;
}

std::vector<std::string> zenity_arguments(const DialogRequest& r) {
  std::vector<std::string> args = {"--file-selection"};
  if (!r.title.empty()) args.push_back("--title=" + r.title);
  switch (r.kind) {
    case DialogKind::kOpenFiles:
      if (r.multiple) {
        args.push_back("--multiple");
        // A newline separator matches how run_zenity_dialog splits the output, one path a line.
        args.push_back("--separator=\n");
      }
      break;
    case DialogKind::kSaveFile:
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
      break;
    case DialogKind::kChooseFolder: args.push_back("--directory"); break;
  }
  if (!r.start.empty()) {
    std::string start = r.start.string();
    // A folder is given with its trailing slash, or zenity takes it as a file name.
    if (r.kind != DialogKind::kSaveFile && start.back() != '/') start += '/';
    args.push_back("--filename=" + start);
  }
  for (const auto& f : r.filters) {
    // Each filter reads "name | pattern pattern", with one pattern per extension.
    std::string filter = f.name + " |";
    for (const auto& e : f.extensions) filter += " " + case_insensitive_pattern(e);
    args.push_back("--file-filter=" + filter);
  }
  return args;
}

DialogResult run_zenity_dialog(const DialogRequest& request) {
  DialogResult result;
  result.purpose = request.purpose;
  auto program = platform::find_program("zenity");
  if (!program) {
    result.error = kNoDialogProgram;
    return result;
  }
  platform::SpawnOptions opts;
  opts.argv.push_back(program->string());
  for (auto& a : zenity_arguments(request)) opts.argv.push_back(std::move(a));
  opts.stdout_mode = platform::Stdio::kPipe;
  opts.stderr_mode = platform::Stdio::kPipe;  // GTK's warnings stay out of our terminal
  opts.die_with_parent = true;
  auto ran = platform::run(std::move(opts));
  if (!ran) {
    // A failure to start shows the same text as a missing zenity; the detail goes only to the log.
    result.error = kNoDialogProgram;
    util::append_log("zenity 無法啟動：" + ran.error().detail);
    return result;
  }
  // A non-zero exit or a process that did not exit normally counts as a cancel: there is no error
  // and there are no paths.
  if (!ran->status.exited || ran->status.code != 0) return result;  // cancelled
  size_t start = 0;
  const std::string& out = ran->out;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A trailing carriage return is cut and blank lines are skipped, so "a\r\n\nb" gives two
    // paths.
    if (!line.empty()) result.paths.emplace_back(line);
    start = end + 1;
  }
  return result;
}

void request_dialog(AppState& s, Services& sv, DialogRequest request) {
  // A request made while a dialog is open is dropped. The flag is set before the job starts, so a
  // second request in the same frame is also dropped.
  if (s.floating.native_dialog_open) return;
  s.floating.native_dialog_open = true;
  sv.open_dialog(std::move(request), JobLink{s.event_sender, s.repaint});
}

std::optional<Intent> on_dialog_result(AppState& s, const DialogResult& r) {
  // The flag is cleared first, on every answer including errors and cancels; otherwise no later
  // dialog could open.
  s.floating.native_dialog_open = false;
  if (!r.error.empty()) {
    s.status.push_failure(r.error);
    return std::nullopt;
  }
  if (r.paths.empty()) return std::nullopt;
  const std::filesystem::path& first = r.paths.front();
  switch (r.purpose) {
    // Only adding files uses every chosen path. The other purposes take the first one.
    case DialogPurpose::kAddFiles: return make_intent(AddFiles{r.paths});
    case DialogPurpose::kSaveAs: return make_intent(SaveAsTargetChosen{first});
    case DialogPurpose::kChooseFolder:
    case DialogPurpose::kStampFile:
    case DialogPurpose::kLetterheadFile: return make_intent(OptionsPathChosen{r.purpose, first});
    case DialogPurpose::kWatchSource:
      return make_intent(WatchFolderChosen{WatchField::kSource, first.string()});
    case DialogPurpose::kWatchOutput:
      return make_intent(WatchFolderChosen{WatchField::kOutput, first.string()});
    case DialogPurpose::kQuickSetFolder: return make_intent(QuickSetFolderChosen{first.string()});
  }
  return std::nullopt;
}

}  // namespace app
