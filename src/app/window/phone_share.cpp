/*
 * Starts, times out and describes the LAN phone share kept in FloatingState::phone_share.
 * start_phone_share opens a server through Services, makes a QR image of its link, turns that into
 * an RGBA texture and stores server and texture as one pair; stopping only resets that optional.
 * tick_phone_share stops the share once share_remaining reaches zero, and otherwise asks for a
 * repaint after kShareRepaint so the minutes keep counting. share_window_model turns the pair and
 * the current time into the window's names, link, firewall and minutes lines.
 */
#include "app/window/phone_share.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app/app_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/status_state.h"
#include "share/qr_image.h"
#include "share/share_server.h"
#include "util/result.h"
#include "util/text_fill.h"
#include "util/utf8.h"

namespace app {

void stop_phone_share(AppState& s) {
  // The texture goes with the pair; dropping the server sets its stop flag
  // and the accept thread closes the listener.
  s.floating.phone_share.reset();
}

void start_phone_share(AppState& s, Services& sv, std::vector<fs::path> files) {
  stop_phone_share(s);  // a failure below thus leaves no share running
  // Without open_share nothing starts and no message is pushed.
  if (!sv.open_share) return;
  auto started = sv.open_share(std::move(files), s.screenshot_mode());
  if (!started) {
    s.status.push_failure(started.error().text);
    return;
  }
  auto server = std::make_shared<share::ShareServer>(std::move(started).value());
  auto qr = share::make_qr_image(server->link());
  if (!qr) {
    s.status.push_failure(share::kQrFailedText);
    return;  // the new server is dropped here, which stops it
  }
  PhoneShare pair;
  pair.started = server->started();
  // Without create_pixel_texture the share still runs, only with no QR texture.
  if (sv.create_pixel_texture) pair.qr_texture = sv.create_pixel_texture(qr_rgba(*qr));
  pair.server = std::move(server);
  s.floating.phone_share = std::move(pair);
}

// For callers without AppState: the event and the repaint make the window's next frame call
// start_phone_share.
void request_phone_share(std::vector<fs::path> files, const JobLink& link) {
  link.sender.send(PhoneShareRequested{std::move(files)});
  link.repaint.request();
}

void tick_phone_share(AppState& s, SteadyClock::time_point now) {
  auto& share = s.floating.phone_share;
  if (!share) return;
  if (share_remaining(share->started, now) <= SteadyClock::duration::zero()) {
    stop_phone_share(s);
    return;
  }
  s.repaint.request_after(std::chrono::duration_cast<std::chrono::milliseconds>(kShareRepaint));
}

SteadyClock::duration share_remaining(SteadyClock::time_point started,
                                      SteadyClock::time_point now) {
  // A clock reading before the start counts as zero elapsed, so the remaining time never exceeds
  // kShareLifetime.
  SteadyClock::duration elapsed = now > started ? now - started : SteadyClock::duration::zero();
  if (elapsed >= kShareLifetime) return SteadyClock::duration::zero();
  return std::chrono::duration_cast<SteadyClock::duration>(kShareLifetime) - elapsed;
}

int64_t shown_minutes(SteadyClock::duration remaining) {
  int64_t whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  // At exactly 900 s left (no time measured yet) the rule would say 16.
  const int64_t most = std::chrono::duration_cast<std::chrono::minutes>(kShareLifetime).count();
  // Rounds up to whole minutes, capped at the lifetime's minutes. Example: 125 s gives 2 + 1 = 3,
  // and 59 s gives 1, so a running share never shows 0.
  return std::min(whole_seconds / 60 + 1, most);
}

std::string shared_file_name(const fs::path& path) {
  return util::lossy_utf8(path.filename().native());
}

std::string link_port(const std::string& link) {
  auto scheme = link.find("://");
  if (scheme == std::string::npos) return {};
  auto host_end = link.find('/', scheme + 3);
  std::string host = link.substr(
      scheme + 3, host_end == std::string::npos ? std::string::npos : host_end - scheme - 3);
  auto colon = host.rfind(':');
  if (colon == std::string::npos) return {};
  return host.substr(colon + 1);
}

ShareWindowModel share_window_model(const PhoneShare& share, SteadyClock::time_point now) {
  ShareWindowModel m;
  auto remaining = share_remaining(share.started, now);
  m.open = remaining > SteadyClock::duration::zero();
  if (share.server) {
    const auto& files = share.server->files();
    // Only the first kShareNamesShown names are listed; count_line then gives the total.
    for (size_t i = 0; i < files.size() && i < kShareNamesShown; ++i) {
      m.names.push_back(shared_file_name(files[i]));
    }
    if (files.size() > kShareNamesShown)
      m.count_line = util::fill("…共 {} 個檔", std::to_string(files.size()));
    m.link = share.server->link();
  }
  // No Linux firewall asks the user the way Windows does: say which ones may
  // block the port and how it is opened.
  std::string port = link_port(m.link);
  // fill replaces only the first "{}", so it is applied twice to put the port in both places.
  m.firewall_line =
      port.empty()
          ? std::string("若開著 ufw 或 firewalld 防火牆，請允許這個連接埠")
          : util::fill(
                util::fill(
                    "若開著 ufw 或 firewalld 防火牆，請允許 TCP 埠 {}（sudo ufw allow {}/tcp）",
                    port),
                port);
  m.minutes_line = util::fill("{} 分鐘後自動停止；關掉這個視窗也會停止",
                              std::to_string(shown_minutes(remaining)));
  return m;
}

// Each grey byte becomes an opaque pixel with equal red, green and blue; width and height are both
// the QR side.
platform::RgbaImage qr_rgba(const share::QrImage& qr) {
  platform::RgbaImage pic;
  pic.width = qr.side;
  pic.height = qr.side;
  pic.pixels.resize(qr.pixels.size() * 4);
  for (size_t i = 0; i < qr.pixels.size(); ++i) {
    uint8_t g = qr.pixels[i];
    pic.pixels[i * 4 + 0] = g;
    pic.pixels[i * 4 + 1] = g;
    pic.pixels[i * 4 + 2] = g;
    pic.pixels[i * 4 + 3] = 255;
  }
  return pic;
}

}  // namespace app
