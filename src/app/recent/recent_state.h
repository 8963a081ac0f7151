// The recent outputs window keeps no copy of the list: recent.txt is read
// again in every frame it shows. Only the last share asked from it is kept.
#pragma once

#include <filesystem>
#include <optional>

namespace app {

struct RecentState {
  // The file the last "📱" asked to share; the share itself is started at once.
  std::optional<std::filesystem::path> share_request;
};

}  // namespace app
