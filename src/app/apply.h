// The one place where AppState changes: an intent recorded by the drawing
// code, or a UiEvent sent by a job. Both dispatch to the area that owns the
// change (<area>/<area>_rules.cpp).
#pragma once

#include "app/app_state.h"
#include "app/intent.h"
#include "app/services.h"
#include "app/ui_event.h"

namespace app {

void apply_intent(AppState& state, Services& services, Intent& intent);

// Every intent of the frame, in order; the list is emptied.
void apply_intents(AppState& state, Services& services, Intents& intents);

void apply_event(AppState& state, Services& services, UiEvent event);

// One intent of any area, applied at once: how a rule hands a step to
// another area without reaching into it.
template <class T>
void apply_now(AppState& state, Services& services, T intent) {
  Intent i = make_intent(std::move(intent));
  apply_intent(state, services, i);
}

}  // namespace app
