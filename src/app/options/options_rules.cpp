// The options panel's area.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/options/option_files.h"
#include "app/options/options_intents.h"
#include "app/options/options_values.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "util/utf8.h"

namespace app {

namespace {

// Screenshot mode never writes config.txt, so a scripted run leaves the stored settings as they
// were.
void save_settings(AppState& s, Services& sv) {
  if (!s.screenshot_mode()) sv.save_config(s.config);
}

DialogPurpose purpose_of(OptionFile which) {
  // Any value other than kStamp maps to the letterhead purpose.
  return which == OptionFile::kStamp ? DialogPurpose::kStampFile : DialogPurpose::kLetterheadFile;
}

void choose_save_folder(AppState& s, Services& sv) {
  DialogRequest r;
  r.purpose = DialogPurpose::kChooseFolder;
  r.kind = DialogKind::kChooseFolder;
  // An empty folder setting leaves the dialog's starting place unset.
  if (!s.config.dir.empty()) r.start = fs::path(s.config.dir);
  request_dialog(s, sv, std::move(r));
}

void choose_option_file(AppState& s, Services& sv, OptionFile which) {
  DialogRequest r;
  r.purpose = purpose_of(which);
  r.kind = DialogKind::kOpenFiles;
  // One filter whose extensions depend on which: the letterhead adds pdf to png, jpg and jpeg.
  r.filters.push_back(DialogFilter{"檔案", option_file_extensions(which)});
  request_dialog(s, sv, std::move(r));
}

// The save folder in the file manager. The field is free text: only an
// absolute path is handed on, and never through a shell.
void show_save_folder(const AppState& s, Services& sv) {
  fs::path dir(s.config.dir);
  // An empty or relative path is dropped without any message.
  if (dir.empty() || !dir.is_absolute()) return;
  sv.show_in_file_manager(dir);
}

void take_option_file(AppState& s, OptionFile which, const fs::path& chosen) {
  config::OutputOptions& o = s.config.options;
  std::string path = util::lossy_utf8(chosen.native());
  if (which == OptionFile::kStamp) {
    o.stamp = path;
    o.stamp_on = true;
  } else {
    o.paper = path;
    o.paper_on = true;
  }
  // The path is kept and the option switched on even when the check finds a problem; the problem
  // only goes to the status as a failure.
  if (auto problem = option_file_problem(which, chosen)) s.status.push_failure(*problem);
}

// The answer of a dialog the panel opened; another purpose is not the panel's.
void on_path_chosen(AppState& s, Services& sv, const OptionsPathChosen& e) {
  // Only the folder choice saves at once; a stamp or letterhead choice changes config.options
  // without writing config.txt here.
  switch (e.purpose) {
    case DialogPurpose::kChooseFolder:
      // Stored as given; nothing here checks that the folder exists.
      s.config.dir = util::lossy_utf8(e.path.native());
      save_settings(s, sv);
      break;
    case DialogPurpose::kStampFile: take_option_file(s, OptionFile::kStamp, e.path); break;
    case DialogPurpose::kLetterheadFile:
      take_option_file(s, OptionFile::kLetterhead, e.path);
      break;
    // Purposes that belong to other areas' dialogs are ignored.
    default: break;
  }
}

}  // namespace

void apply_options_intent(AppState& s, Services& sv, OptionsIntent& intent) {
  std::visit(Overloaded{
                 [&](SaveSettings&) { save_settings(s, sv); },
                 [&](EditOptions& e) {
                   // The values are stored first, so a save writes the new values.
                   store_options_values(s, e.values);
                   if (e.save) save_settings(s, sv);
                 },
                 [&](SetOutputName& e) {
                   // entry is an index into documents; an out-of-range one, such as 5 with three
                   // documents, is ignored.
                   if (e.entry >= s.docs.documents.size()) return;
                   DocumentEntry& d = s.docs.documents[e.entry];
                   d.output_name = e.name;
                   d.exported = false;
                 },
                 [&](ChooseSaveFolder&) { choose_save_folder(s, sv); },
                 [&](ShowSaveFolder&) { show_save_folder(s, sv); },
                 [&](ChooseOptionFile& e) { choose_option_file(s, sv, e.which); },
                 [&](OptionsPathChosen& e) { on_path_chosen(s, sv, e); },
             },
             intent);
}

}  // namespace app
