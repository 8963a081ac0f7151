// AppState: the one record behind the main window, one small struct per area.
//
// Built once by new_app_state, owned by the window thread. Drawing reads it
// and records Intents; every change goes through apply_intent or apply_event
// (apply.h). Background jobs never see it: they get copies, an EventSender
// and a RepaintHandle, and report through UiEvent values. No ImGui or GL in
// here, so every rule is testable without a window.
#pragma once

#include <optional>

#include "app/channel.h"
#include "app/documents/documents_state.h"
#include "app/options/options_state.h"
#include "app/output/output_state.h"
#include "app/page_view/page_view_state.h"
#include "app/printers/printers_state.h"
#include "app/recent/recent_state.h"
#include "app/repaint.h"
#include "app/settings/settings_state.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"

namespace app {

struct AppState {
  EventSender event_sender;
  EventReceiver event_receiver;
  RepaintHandle repaint;

  config::AppConfig config;  // config.txt, shared by every area

  DocumentsState docs;
  PageViewState page_view;
  OptionsState options;
  OutputState output;
  PrintersState printers;
  FloatingState floating;
  StatusState status;
  SessionState session;
  SettingsState settings;
  RecentState recent;

  bool screenshot_mode() const { return session.shot_path.has_value(); }
};

}  // namespace app
