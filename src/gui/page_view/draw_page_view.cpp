// The centre while there are documents: page tools, the thumbnail strip, the
// navigation row and the shown page (or the output preview's page).
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/page_view/page_geometry.h"
#include "app/page_view/page_image_cache.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/texture.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/widgets.h"

namespace app {

namespace {

using ui::pt;

// ImTextureID is pointer-sized, so the GL texture name is first widened through intptr_t before
// being reinterpreted.
ImTextureID texture_id(const Texture& t) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id));
}

// The cache's answer; a page it has never seen is asked for after the frame.
PageImageLookup page_image(const AppState& s, Intents& intents, PageImageRequest request) {
  PageImageLookup found = find_page_image(s.page_view, request);
  // Only kMissing queues a request. Any other status, including kFailed, adds nothing, so a page
  // that failed is not asked for again on every frame.
  if (found.status == ImageStatus::kMissing) intents.add(RequestPageImage{std::move(request)});
  return found;
}

// The hover text is shown only when the button is enabled; a disabled button explains nothing. The
// click result is passed through unchanged.
bool draw_hover_button(bool enabled, const char* label, const char* hover) {
  bool clicked = ui::button(label, enabled);
  if (enabled) ui::hover_text(hover, ui::HoverOn::kEnabledOnly);
  return clicked;
}

void draw_page_tools(const std::vector<PageRef>& pages, uint64_t shown, Intents& intents) {
  const ThemeRow& t = theme();
  ImGui::AlignTextToFramePadding();
  ui::label("頁面", &t.accent, FontRole::kStrong);
  ImGui::SameLine();
  ui::label("拖曳縮圖可換順序", &t.weak_text, FontRole::kSmall);
  // With no pages left, all three buttons are disabled, so the shown index they would carry is
  // never sent.
  bool any = !pages.empty();
  ImGui::SameLine();
  if (draw_hover_button(any, "⟲", "這一頁往左轉")) intents.add(RotatePage{shown, false});
  ImGui::SameLine();
  if (draw_hover_button(any, "⟳", "這一頁往右轉")) intents.add(RotatePage{shown, true});
  ImGui::SameLine();
  if (draw_hover_button(any, "🗑 刪這頁", "只是不輸出，原始檔不受影響，可復原"))
    intents.add(DeletePage{shown});
}

// The image of a page fitted into a box, centred; the drawn rectangle.
void draw_fitted(ImDrawList* dl, const Texture& tex, ImVec2 box_min, ImVec2 box_size,
                 ImVec2* out_min, ImVec2* out_max) {
  // Each side is at least 1, so an empty texture cannot divide by zero. Taking the smaller ratio
  // fits the whole page. For example, a 100×140 box and a 200×200 texture give scale 0.5, an image
  // of 100×100, and 20 points of space above and below.
  float tw = float(std::max(1, tex.width)), th = float(std::max(1, tex.height));
  float scale = std::min(box_size.x / tw, box_size.y / th);
  ImVec2 size(tw * scale, th * scale);
  ImVec2 mn(box_min.x + (box_size.x - size.x) * 0.5f, box_min.y + (box_size.y - size.y) * 0.5f);
  ImVec2 mx(mn.x + size.x, mn.y + size.y);
  dl->AddImage(texture_id(tex), mn, mx);
  if (out_min) *out_min = mn;
  if (out_max) *out_max = mx;
}

// A page that will not come, marked as the large view marks it.
void draw_failed_thumbnail(ImDrawList* dl, ImFont* font, ImVec2 cell_min) {
  const char* text = "無法顯示這一頁";
  const std::string shown = ui_text(text);
  const float wrap = pt(kImageBoxWidth - 8);
  // The wrap width is the image box less 8 points. The message can wrap there and is then centred
  // across the cell and around kImageBoxCentreY. The trace records the label as written, while the
  // drawn string is its ui_text form.
  const ImVec2 ts = font->CalcTextSizeA(pt(11), FLT_MAX, wrap, shown.c_str());
  const ImVec2 at(cell_min.x + (pt(kCellWidth) - ts.x) * 0.5f,
                  cell_min.y + pt(kImageBoxCentreY) - ts.y * 0.5f);
  dl->AddText(font, pt(11), at, to_u32(theme().failure), shown.c_str(), nullptr, wrap);
  ui::frame_trace().push_back(
      ui::TraceItem{ui::TraceItem::Kind::kLabel, text, at, ImVec2(at.x + ts.x, at.y + ts.y), true});
}

void draw_thumbnail_strip(const AppState& s, const std::vector<PageRef>& pages, uint64_t shown,
                          Intents& intents) {
  const ThemeRow& t = theme();
  const uint64_t n = pages.size();
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorPos();
  const float scroll = ImGui::GetScrollX();
  // The dummy reserves n cell pitches of width, so the scrollbar covers every page even though
  // only the visible cells are submitted below.
  ImGui::Dummy(ImVec2(pt(kCellPitch) * float(n), pt(112)));  // the full width, cells drawn or not

  // The visible part of the content, in points.
  const float left = scroll / pt(1), right = (scroll + ImGui::GetWindowWidth()) / pt(1);
  auto [first, end] = visible_cells(left, right, n);
  // This is the screen position where cell 0 would start once scrolling is removed. It is used to
  // map the pointer's x to a drop slot.
  const ImVec2 origin(ImGui::GetWindowPos().x + start.x - scroll,
                      ImGui::GetWindowPos().y + start.y - ImGui::GetScrollY());
  ImFont* small = Fonts::get().font(FontRole::kSmall);
  for (uint64_t i = first; i < end; ++i) {
    // Pushing the selected entry as well as the index gives each cell's "##c" button an identity
    // that also changes with the document.
    ImGui::PushID(int(s.docs.selected_entry));
    ImGui::PushID(int(i));
    ImGui::SetCursorPos(ImVec2(start.x + pt(kCellPitch) * float(i), start.y));
    ImGui::InvisibleButton("##c", ImVec2(pt(kCellWidth), pt(kCellHeight)));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ui::frame_trace().push_back(ui::TraceItem{
        ui::TraceItem::Kind::kButton, "(page " + std::to_string(i + 1) + ")", mn, mx, true});
    // The shown page gets the button colour and an accent border. Other cells get a
    // selection-coloured border only while hovered.
    dl->AddRectFilled(mn, mx, to_u32(i == shown ? t.button_bg : t.window_bg), pt(5));
    if (i == shown) {
      dl->AddRect(mn, mx, to_u32(t.accent), pt(5), 0, pt(1.5f));
    } else if (hovered) {
      dl->AddRect(mn, mx, to_u32(t.selection_bg), pt(5), 0, pt(1.5f));
    }
    const PageRef& p = pages[i];
    PageImageLookup img = page_image(
        s, intents, PageImageRequest{p.source_path, p.page_index, p.rotation, kThumbnailSize});
    // A loaded texture is fitted into the image box and a failed page gets the message. Otherwise
    // the cell shows only its number, with no spinner.
    if (img.texture) {
      ImVec2 box(mn.x + pt((kCellWidth - kImageBoxWidth) * 0.5f),
                 mn.y + pt(kImageBoxCentreY - kImageBoxHeight * 0.5f));
      draw_fitted(dl, *img.texture, box, ImVec2(pt(kImageBoxWidth), pt(kImageBoxHeight)), nullptr,
                  nullptr);
    } else if (img.status == ImageStatus::kFailed) {
      draw_failed_thumbnail(dl, small, mn);
    }
    // The page number is 1-based, and its text bottom sits 108 points below the cell top.
    std::string number = std::to_string(i + 1);
    ImVec2 ts = small->CalcTextSizeA(pt(11), FLT_MAX, 0.0f, number.c_str());
    dl->AddText(small, pt(11), ImVec2(mn.x + (pt(kCellWidth) - ts.x) * 0.5f, mn.y + pt(108) - ts.y),
                to_u32(t.weak_text), number.c_str());
    if (hovered || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    // A drag past the threshold is a move; anything shorter is a click.
    const bool dragging =
        io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
    auto slot_under_pointer = [&] { return drop_slot((io.MousePos.x - origin.x) / pt(1), n); };
    if (ImGui::IsItemActive() && dragging && ImGui::IsMousePosValid()) {
      // The insertion marker is a 3-point bar centred 3 points left of the slot's cell start, as
      // tall as a cell. It is drawn only for the cell being dragged.
      float x = origin.x + pt(kCellPitch * float(slot_under_pointer()) - 3.0f);
      dl->AddRectFilled(ImVec2(x - pt(1.5f), origin.y),
                        ImVec2(x + pt(1.5f), origin.y + pt(kCellHeight)),
                        to_u32(t.selection_stroke));
    }
    // The release decides. A short press selects the page. A drag asks move_target, and nothing is
    // queued when it gives no target or the pointer position is invalid.
    if (ImGui::IsItemDeactivated()) {
      if (!dragging) {
        intents.add(SelectPage{i});
      } else if (ImGui::IsMousePosValid()) {
        if (auto to = move_target(i, slot_under_pointer())) intents.add(MovePage{i, *to});
      }
    }
    ImGui::PopID();
    ImGui::PopID();
  }
}

void draw_preview_nav(const AppState& s, uint64_t shown, uint64_t count, Intents& intents) {
  const ThemeRow& t = theme();
  // The bounds on each button keep shown - 1 from wrapping below zero and shown + 1 from passing
  // the last page.
  if (ui::button("◀", shown > 0)) intents.add(SelectPage{shown - 1});
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ui::label(std::to_string(shown + 1) + " / " + std::to_string(count));
  ImGui::SameLine();
  if (ui::button("▶", shown + 1 < count)) intents.add(SelectPage{shown + 1});
  if (s.page_view.preview_file) {
    ImGui::SameLine();
    ui::label("（已套用輸出選項的結果）", &t.accent, FontRole::kSmall);
  }
  // A preview error is shown whether or not a preview file exists.
  if (s.page_view.preview_error) {
    ImGui::SameLine();
    ui::label("⚠ " + *s.page_view.preview_error, &t.failure);
  }
}

void draw_large_page(const AppState& s, PageImageRequest request, Intents& intents) {
  const ThemeRow& t = theme();
  ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::Dummy(ImVec2(0, pt(5)));
  ImVec2 area_min = ImGui::GetCursorScreenPos();
  // The large view gets the available area less 10 points: 5 for the spacer above and 5 below.
  // Each side is kept at least 1.
  ImVec2 area(std::max(1.0f, avail.x), std::max(1.0f, avail.y - pt(10)));
  // The requested size follows the area and the framebuffer scale, so resizing the window or
  // moving to another scale asks the cache for a different image.
  request.long_side_px = large_image_size(area.x, area.y, ImGui::GetIO().DisplayFramebufferScale.x);
  PageImageLookup img = page_image(s, intents, std::move(request));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (img.texture) {
    ImVec2 mn, mx;
    draw_fitted(dl, *img.texture, area_min, area, &mn, &mx);
    // The outline follows the drawn image, not the whole area.
    dl->AddRect(mn, mx, to_u32(t.outline), 0.0f, 0, pt(1));
    ui::frame_trace().push_back(
        ui::TraceItem{ui::TraceItem::Kind::kLabel, "(page image)", mn, mx, true});
  } else if (img.status == ImageStatus::kFailed) {
    // Not a spinner: this page will not come.
    const char* text = "無法顯示這一頁";
    ImVec2 ts = ImGui::CalcTextSize(ui_text(text).c_str());
    ImGui::SetCursorScreenPos(
        ImVec2(area_min.x + (area.x - ts.x) * 0.5f, area_min.y + (area.y - ts.y) * 0.5f));
    ui::label(text, &t.failure);
  } else {
    // While the image is neither loaded nor failed, a 30-point spinner is centred in the area.
    ImGui::SetCursorScreenPos(
        ImVec2(area_min.x + (area.x - pt(30)) * 0.5f, area_min.y + (area.y - pt(30)) * 0.5f));
    ui::spinner(pt(30), false);
  }
}

}  // namespace

void draw_page_view(const AppState& s, ViewState&, Intents& intents) {
  const DocumentEntry* doc = s.docs.selected_document();
  // With no selected document nothing is drawn, not even the tools.
  if (!doc) return;
  const std::vector<PageRef>& pages = doc->pages;
  const uint64_t n = pages.size();
  const uint64_t shown = shown_index(s.docs.selected_page, n);

  ImGui::Dummy(ImVec2(0, pt(8)));
  draw_page_tools(pages, shown, intents);
  ImGui::BeginChild("strip", ImVec2(0, pt(128)), false, ImGuiWindowFlags_HorizontalScrollbar);
  draw_thumbnail_strip(s, pages, shown, intents);
  ImGui::EndChild();
  ImGui::Separator();
  // The tools and the empty strip are still drawn, but returning here keeps pages[nav_shown] below
  // from indexing an empty list.
  if (n == 0) {
    ui::label("這份文件的頁面都刪掉了，可按「復原」", &theme().failure);
    return;
  }
  const auto& preview = s.page_view.preview_file;
  // A preview can have a different page count than the document. Navigation re-derives its index
  // against that count, while the strip highlight still uses shown against n.
  const uint64_t count = preview ? preview->page_count : n;
  const uint64_t nav_shown = shown_index(s.docs.selected_page, count);
  draw_preview_nav(s, nav_shown, count, intents);
  if (preview) {
    // Rotation 0 is passed for the preview page, and the long side 0 is replaced inside
    // draw_large_page.
    draw_large_page(s, PageImageRequest{preview->path, nav_shown, 0, 0}, intents);
  } else {
    const PageRef& p = pages[nav_shown];
    draw_large_page(s, PageImageRequest{p.source_path, p.page_index, p.rotation, 0}, intents);
  }
}

}  // namespace app
