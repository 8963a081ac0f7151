// What the recent outputs window asks for; applied by apply_recent_intent
// (recent_rules.cpp), which visits every case.
#pragma once

#include <filesystem>
#include <variant>

namespace app {

struct AppState;
struct Services;

struct OpenRecentOutput {
  std::filesystem::path path;
};
struct RevealRecentOutput {
  std::filesystem::path path;
};
struct ShareRecentOutput {
  std::filesystem::path path;
};
struct RemoveRecentOutput {
  std::filesystem::path path;
};
struct ClearRecentOutputs {};

using RecentIntent = std::variant<OpenRecentOutput, RevealRecentOutput, ShareRecentOutput,
                                  RemoveRecentOutput, ClearRecentOutputs>;

void apply_recent_intent(AppState& state, Services& services, RecentIntent& intent);

}  // namespace app
