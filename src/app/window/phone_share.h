// Sending files to a phone: starting a share and the rules of the
// send-to-phone window ("傳到手機"). The window shows while
// FloatingState::phone_share holds a share; dropping the share stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/window/session_state.h"
#include "platform/image_codec.h"
#include "share/qr_image.h"

namespace app {

struct AppState;
struct Services;
struct JobLink;
struct PhoneShare;

namespace fs = std::filesystem;

inline constexpr auto kShareLifetime = std::chrono::seconds(900);
// The window counts minutes; without input it still redraws this often.
inline constexpr auto kShareRepaint = std::chrono::seconds(5);
inline constexpr size_t kShareNamesShown = 5;

// The window's one entry into sharing: stops the running share, starts one
// for the files (on 127.0.0.1 in screenshot mode), makes its QR texture and
// stores both in phone_share. On a failure phone_share stays empty and the
// status line gets the reason in the failure colour.
void start_phone_share(AppState& state, Services& services, std::vector<fs::path> files);

// The real Services::start_phone_share: queues the files for
// start_phone_share on the window thread (a PhoneShareRequested event), so
// a rule that only has Services can ask for a share.
void request_phone_share(std::vector<fs::path> files, const JobLink& link);

// Drops the share (its server stops listening) and its texture.
void stop_phone_share(AppState& state);

// Once a frame: ends a share whose fifteen minutes have passed, and asks for
// a repaint within five seconds while one runs.
void tick_phone_share(AppState& state, SteadyClock::time_point now);

// Time left of a share started at `started`; never below zero. A clock that
// went backwards counts as no time passed.
SteadyClock::duration share_remaining(SteadyClock::time_point started, SteadyClock::time_point now);

// Shown minutes: whole seconds left, divided by 60, plus one; at most 15.
int64_t shown_minutes(SteadyClock::duration remaining);

// What the window shows for one share at one moment.
struct ShareWindowModel {
  bool open = false;                      // time is left
  std::vector<std::string> names;         // the first five file names
  std::optional<std::string> count_line;  // "…共 7 個檔" when more than five
  std::string link;
  std::string firewall_line;
  std::string minutes_line;
};
ShareWindowModel share_window_model(const PhoneShare& share, SteadyClock::time_point now);

// A shared file's name for the window: the last component as UTF-8,
// unconvertible bytes as U+FFFD; empty when the path has none.
std::string shared_file_name(const fs::path& path);

// The port of a share link ("http://host:port/..."); empty when it has none.
std::string link_port(const std::string& link);

// The QR picture as an opaque RGBA texture picture (grey g -> g, g, g, 255).
platform::RgbaImage qr_rgba(const share::QrImage& qr);

}  // namespace app
