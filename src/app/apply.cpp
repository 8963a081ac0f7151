/*
 * Routes every change to AppState. apply_intent unpacks an intent's variant and hands it to its
 * area's rule, and apply_intents runs a frame's recorded intents in order. apply_event does the
 * same for events sent by jobs. A dialog answer becomes an intent and goes back through
 * apply_intent, so every change ends with the selection clamped, whatever its source.
 */
#include "app/apply.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/dialog_service.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/options/options_intents.h"
#include "app/output/output_intents.h"
#include "app/overloaded.h"
#include "app/page_view/page_view_intents.h"
#include "app/printers/printers_intents.h"
#include "app/recent/recent_intents.h"
#include "app/settings/settings_intents.h"
#include "app/window/phone_share.h"
#include "app/window/window_intents.h"

namespace app {

void apply_intent(AppState& s, Services& sv, Intent& intent) {
  std::visit(Overloaded{
                 [&](DocumentsIntent& i) { apply_documents_intent(s, sv, i); },
                 [&](PageViewIntent& i) { apply_page_view_intent(s, sv, i); },
                 [&](OptionsIntent& i) { apply_options_intent(s, sv, i); },
                 [&](OutputIntent& i) { apply_output_intent(s, sv, i); },
                 [&](PrintersIntent& i) { apply_printers_intent(s, sv, i); },
                 [&](WindowIntent& i) { apply_window_intent(s, sv, i); },
                 [&](SettingsIntent& i) { apply_settings_intent(s, sv, i); },
                 [&](QuickSetsIntent& i) { apply_quick_sets_intent(s, sv, i); },
                 [&](RecentIntent& i) { apply_recent_intent(s, sv, i); },
             },
             intent);
  // This runs after every intent of every area, so a rule that shortens the document list never
  // leaves selected_entry past its end.
  s.docs.clamp_selection();
}

void apply_intents(AppState& s, Services& sv, Intents& intents) {
  for (auto& i : intents.list()) apply_intent(s, sv, i);
  // The list is cleared only after the loop, so each intent is applied once and the next frame
  // starts with an empty list.
  intents.list().clear();
}

void apply_event(AppState& s, Services& sv, UiEvent event) {
  std::visit(Overloaded{
                 [&](DocumentLoaded& e) { on_document_loaded(s, sv, e); },
                 [&](Notice& e) { on_notice(s, e); },
                 [&](PasswordNeeded& e) { on_password_needed(s, e); },
                 [&](ConversionDone&) { on_conversion_done(s); },
                 [&](LoadsDone& e) { on_loads_done(s, e); },
                 [&](JobFinished& e) { on_job_finished(s, sv, e); },
                 [&](PreviewReady& e) { on_preview_ready(s, e); },
                 [&](config::PrinterList& e) { on_printer_list(s, e); },
                 [&](config::PrinterState& e) { on_printer_state(s, sv, e); },
                 [&](config::SetupResult& e) { on_setup_result(s, sv, e); },
                 [&](QuickSavePrinters& e) { on_quick_save_printers(s, e); },
                 [&](PageImage& e) { on_page_image(s, sv, e); },
                 [&](DialogResult& e) {
                   // A cancelled or failed dialog yields no intent. A chosen path is applied at
                   // once as the intent of the area that asked.
                   if (auto chosen = on_dialog_result(s, e)) apply_intent(s, sv, *chosen);
                 },
                 [&](PhoneShareRequested& e) { start_phone_share(s, sv, std::move(e.files)); },
             },
             event);
}

}  // namespace app
