// The floating windows over the main window: which are open, and the state
// of those that carry some (password prompt, phone share).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/texture.h"

namespace share {
class ShareServer;
}

namespace app {

struct PasswordPrompt {
  std::filesystem::path path;
  std::string typed;  // wiped when the prompt closes
};

// A running LAN share: dropping the server stops it.
struct PhoneShare {
  std::shared_ptr<share::ShareServer> server;
  TextureRef qr_texture;
  std::chrono::steady_clock::time_point started{};
};

// The floating windows in the order they are drawn each frame.
enum class FloatingWindow {
  kQuickSets,       // "快存組合"
  kRecent,          // "最近輸出"
  kPhoneShare,      // "傳到手機"
  kSettings,        // "設定"
  kPasswordPrompt,  // "這份文件有密碼"
  kCloseConfirm,    // "確定關閉？"
};

struct FloatingState {
  bool sets_open = false;
  bool recent_open = false;
  std::optional<PhoneShare> phone_share;
  bool settings_open = false;
  std::optional<PasswordPrompt> password_prompt;
  bool close_confirm_open = false;
  // A native file dialog (zenity) is up; its answer is a DialogResult.
  bool native_dialog_open = false;

  bool is_open(FloatingWindow w) const;
};

}  // namespace app
