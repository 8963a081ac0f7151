// The send-to-phone window ("傳到手機"): the QR code, the shared files, the
// link, the hints, the minutes left and "停止分享".
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/texture.h"
#include "app/theme.h"
#include "app/window/floating_state.h"
#include "app/window/phone_share.h"
#include "app/window/session_state.h"
#include "app/window/window_intents.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "gui/window/share_texture.h"

namespace app {

namespace {

// A vertical gap of the given points, scaled to pixels.
void space(float points) { ImGui::Dummy(ImVec2(0, ui::pt(points))); }

// Moves the cursor so an item of the given pixel width is centred in the content region; an item
// wider than the region starts at its left edge.
void centre_next(float width) {
  float avail = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMin().x +
                       std::max(0.0f, (avail - width) * 0.5f));
}

// The body; true when "停止分享" was clicked.
bool draw_share_window(const Texture* qr_texture, const ShareWindowModel& m) {
  ImGui::Dummy(ImVec2(ui::pt(420), 0));  // the column is never narrower
  ui::centred_label("用手機相機掃這個 QR 碼，就能下載", nullptr, FontRole::kStrong);
  space(6);
  const float side = ui::pt(260);
  centre_next(side);
  // Without a texture the same square is reserved, so the lines below stay where they would be.
  if (ImTextureID id = share_texture_id(qr_texture)) {
    ImGui::Image(id, ImVec2(side, side));
  } else {
    ImGui::Dummy(ImVec2(side, side));
  }
  space(4);
  for (const auto& name : m.names) ui::centred_label(name, &theme().accent);
  if (m.count_line) ui::centred_label(*m.count_line, &theme().weak_text);
  space(4);
  ui::centred_label(m.link, &theme().weak_text);
  ui::centred_label("手機和這台電腦要連同一個 Wi-Fi／網路", &theme().weak_text);
  ui::centred_label(m.firewall_line, &theme().weak_text);
  ui::centred_label(m.minutes_line, &theme().weak_text);
  space(4);
  std::string stop = ui_text("停止分享");
  // Matches a button fitted to its text: the text width plus frame padding on both sides, so
  // 64-pixel text with padding 8 gives 80. It measures the converted text, which is what the
  // button draws.
  centre_next(ImGui::CalcTextSize(stop.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
  return ui::button("停止分享");
}

}  // namespace

void draw_phone_share_window(const AppState& state, Intents& intents) {
  const auto& share = state.floating.phone_share;
  if (!share) return;
  ShareWindowModel m = share_window_model(*share, SteadyClock::now());
  if (!m.open) return;  // the frame's tick ends it
  // Passed to begin_floating; when it is false afterwards, the window is treated as closed.
  bool open = true;
  bool stop = false;
  if (begin_floating("傳到手機", "phone_share", &open))
    stop = draw_share_window(share->qr_texture.get(), m);
  // End is called whatever begin_floating returned.
  ImGui::End();
  // Closing wins over the stop button in the same frame, and only one intent is added, after End.
  if (!open) {
    intents.add(CloseFloating{FloatingWindow::kPhoneShare});
  } else if (stop) {
    intents.add(StopPhoneShare{});
  }
}

}  // namespace app
