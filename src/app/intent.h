// Intents: what the user asked for in a frame, recorded by the drawing code
// and applied after it by apply_intent (apply.h). Each area keeps its own
// variant in <area>/<area>_intents.h; a new intent is a struct there plus a
// case in that area's apply function.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/documents/documents_intents.h"
#include "app/options/options_intents.h"
#include "app/output/output_intents.h"
#include "app/page_view/page_view_intents.h"
#include "app/printers/printers_intents.h"
#include "app/recent/recent_intents.h"
#include "app/settings/settings_intents.h"
#include "app/window/window_intents.h"

namespace app {

using Intent =
    std::variant<DocumentsIntent, PageViewIntent, OptionsIntent, OutputIntent, PrintersIntent,
                 WindowIntent, SettingsIntent, QuickSetsIntent, RecentIntent>;

// Any area's intent as an Intent: the area is found from the type.
template <class T>
Intent make_intent(T intent) {
  if constexpr (std::is_same_v<T, Intent>) {
    return intent;
  } else if constexpr (std::is_constructible_v<DocumentsIntent, T>) {
    return DocumentsIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<PageViewIntent, T>) {
    return PageViewIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<OptionsIntent, T>) {
    return OptionsIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<OutputIntent, T>) {
    return OutputIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<PrintersIntent, T>) {
    return PrintersIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<SettingsIntent, T>) {
    return SettingsIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<QuickSetsIntent, T>) {
    return QuickSetsIntent(std::move(intent));
  } else if constexpr (std::is_constructible_v<RecentIntent, T>) {
    return RecentIntent(std::move(intent));
  } else {
    static_assert(std::is_constructible_v<WindowIntent, T>, "not an intent of any area");
    return WindowIntent(std::move(intent));
  }
}

// The intents of one frame, in the order they were recorded.
class Intents {
 public:
  template <class T>
  void add(T intent) {
    list_.emplace_back(make_intent(std::move(intent)));
  }
  std::vector<Intent>& list() { return list_; }
  const std::vector<Intent>& list() const { return list_; }
  bool empty() const { return list_.empty(); }
  // Whether an intent of this exact kind was recorded (tests, the frame).
  template <class T>
  bool has() const {
    for (const auto& i : list_) {
      bool found = std::visit(
          [](const auto& area) {
            return std::visit(
                [](const auto& x) { return std::is_same_v<std::decay_t<decltype(x)>, T>; }, area);
          },
          i);
      if (found) return true;
    }
    return false;
  }

 private:
  std::vector<Intent> list_;
};

}  // namespace app
