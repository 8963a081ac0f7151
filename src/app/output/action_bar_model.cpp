/*
 * Builds the action bar's model from the state without drawing. Readiness comes from the selected
 * document, the busy text and any open native dialog. Printing also needs a printer, and sharing
 * needs earlier outputs. The status line reads the message list, whose last entry is the newest.
 */
#include "app/output/action_bar_model.h"

#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/output/output_state.h"
#include "util/text_fill.h"
#include "util/utf8.h"

namespace app {

ActionBarModel action_bar_model(const AppState& s) {
  ActionBarModel m;
  const DocumentEntry* d = s.docs.selected_document();
  m.busy_text = s.status.busy_text;
  // The file dialog stands in for a modal one: nothing starts while it is up.
  m.ready = d && !d->pages.empty() && !s.status.busy_text && !s.floating.native_dialog_open;
  m.print_enabled = m.ready && !s.output.print_printer.empty();
  m.print_hover = util::fill("送到：{}", s.output.print_printer) + "\n（在右邊「列印到紙」可換）";
  m.share_enabled = !s.output.last_outputs.empty();
  m.share_hover = m.share_enabled ? kShareHover : kShareDisabledHover;
  const auto& msgs = s.status.messages;
  if (!msgs.empty()) {
    StatusLine line;
    line.text = util::flatten_line_breaks(msgs.back().message);
    line.kind = msgs.back().kind;
    // The hover walks back from the last message, at most kStatusHoverLines of them, one per line;
    // with 3 messages it lists indexes 2, 1, 0.
    for (size_t i = 0; i < msgs.size() && i < kStatusHoverLines; ++i) {
      if (i) line.hover += '\n';
      line.hover += msgs[msgs.size() - 1 - i].message;
    }
    m.status = std::move(line);
  }
  return m;
}

}  // namespace app
