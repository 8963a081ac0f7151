// Drawing the main window: one function per panel or floating window, each
// in the folder of its area. Every one reads AppState, may keep sizes in
// ViewState, and records what the user asked for in Intents; none changes
// AppState (apply.h does, after the drawing).
#pragma once

#include "app/app_state.h"
#include "app/intent.h"
#include "gui/view_state.h"

namespace app {

// The whole window: the layout below, then the floating windows and the
// drop hint. Clears the UI trace first.
void draw_main_window(const AppState& state, ViewState& view, Intents& intents);

// Panels, each inside its fixed frame laid out by draw_main_window:
// left, the documents (documents/draw_documents_panel.cpp)
void draw_documents_panel(const AppState& state, ViewState& view, Intents& intents);
// centre with documents, the page view (page_view/draw_page_view.cpp)
void draw_page_view(const AppState& state, ViewState& view, Intents& intents);
// centre without documents, the printer card (printers/draw_printer_card.cpp)
void draw_printer_card(const AppState& state, ViewState& view, Intents& intents);
// right, the output options (options/draw_options_panel.cpp)
void draw_options_panel(const AppState& state, ViewState& view, Intents& intents);
// bottom, the action bar (output/draw_action_bar.cpp), in a frame of
// action_bar_height(): one row of fixed height between two margins, so even
// the first frame places it whole inside the window
void draw_action_bar(const AppState& state, ViewState& view, Intents& intents);
float action_bar_height();

// Floating windows, in their drawing order (window/draw_floating_windows.cpp).
void draw_floating_windows(const AppState& state, ViewState& view, Intents& intents);
void draw_password_prompt(const AppState& state, Intents& intents);  // documents/
void draw_close_confirm(const AppState& state, Intents& intents);
void draw_quick_sets_window(const AppState& state, Intents& intents);   // settings/
void draw_recent_window(const AppState& state, Intents& intents);       // recent/
void draw_settings_window(const AppState& state, Intents& intents);     // settings/
void draw_phone_share_window(const AppState& state, Intents& intents);  // window/

// Over everything while files are dragged over the window.
void draw_drop_hint(const ViewState& view);

}  // namespace app
