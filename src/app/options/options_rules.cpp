// The options panel's area.
#include "app/app_state.h"
#include "app/options/options_intents.h"
#include "app/overloaded.h"
#include "app/services.h"

namespace app {

void apply_options_intent(AppState& s, Services& sv, OptionsIntent& intent) {
  std::visit(Overloaded{
                 [&](SaveSettings&) {
                   if (!s.screenshot_mode()) sv.save_config(s.config);
                 },
             },
             intent);
}

}  // namespace app
