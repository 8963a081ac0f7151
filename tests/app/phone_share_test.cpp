// Sending to a phone without a phone: the window's minutes and closing on a
// fake clock, the files it lists, starting and replacing shares with a fake
// server (drops counted through its stop flag), the QR texture, and the
// window drawn headless with a real loopback share behind "停止分享".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/intent.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/window/floating_state.h"
#include "app/window/phone_share.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "app/window/window_intents.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "platform/image_codec.h"
#include "share/qr_image.h"
#include "share/share_server.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A time point 1000 hours past the clock's epoch, so offsets such as −5 s from it stay valid.
const SteadyClock::time_point t0 = SteadyClock::time_point() + 1000h;

// Services whose shares are fake servers: each start hands out a stop flag
// that dropping the server sets, so drops can be counted.
struct FakeShares {
  Services s;
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
  std::vector<bool> loopback;
  std::optional<std::string> fail_with;
  std::vector<platform::RgbaImage> textures;
  // A fixed link. The QR test encodes the same text itself and compares the pixels.
  std::string link = "http://10.0.0.5:40001/0123456789abcdef0123456789abcdef/0";

  // open_share records the loopback flag of every call, failures included, and fails with
  // fail_with when it is set. Otherwise it gives the new server a fresh stop flag, kept in stops.
  FakeShares() {
    s.open_share = [this](std::vector<fs::path> files,
                          bool lo) -> util::Result<share::ShareServer> {
      loopback.push_back(lo);
      if (fail_with) return util::make_error(*fail_with);
      stops.push_back(std::make_shared<std::atomic<bool>>(false));
      return share::ShareServer(link, std::move(files), stops.back());
    };
    // Textures are recorded so the QR pixels can be checked. The returned reference is empty.
    s.create_pixel_texture = [this](const platform::RgbaImage& pic) {
      textures.push_back(pic);
      return TextureRef();
    };
  }
  // A share counts as dropped once its stop flag is set.
  int drops() const {
    int n = 0;
    for (const auto& f : stops) n += f->load() ? 1 : 0;
    return n;
  }
};

// Names 檔1.pdf to 檔n.pdf under /out, counting from 1.
std::vector<fs::path> paths(size_t n) {
  std::vector<fs::path> out;
  for (size_t i = 0; i < n; ++i) out.push_back("/out/檔" + std::to_string(i + 1) + ".pdf");
  return out;
}

// Starts the share at t0 and makes a stop flag unless one is given, so a test can watch the flag
// itself.
PhoneShare fake_share(size_t files, std::shared_ptr<std::atomic<bool>> stop = nullptr) {
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  PhoneShare p;
  p.server = std::make_shared<share::ShareServer>("http://10.0.0.5:40001/t/0", paths(files), stop);
  p.started = t0;
  return p;
}

TEST(PhoneShareModel, MinutesLeftAndClosingOnTheClock) {
  // The share lasts 900 s. Exactly 60 s left still reads 2 minutes and 59.5 s reads 1. At 900 s or
  // later the window is closed, and elapsed time below zero reads as the full 15.
  struct Row {
    SteadyClock::duration elapsed;
    bool open;
    const char* minutes_line;
  } rows[] = {
      {0s, true, "15 分鐘後自動停止；關掉這個視窗也會停止"},
      {1ms, true, "15 分鐘後自動停止；關掉這個視窗也會停止"},  // 899 whole seconds
      {900s - 60500ms, true, "2 分鐘後自動停止；關掉這個視窗也會停止"},
      {900s - 60s, true, "2 分鐘後自動停止；關掉這個視窗也會停止"},
      {900s - 59500ms, true, "1 分鐘後自動停止；關掉這個視窗也會停止"},
      {900s - 1ns, true, "1 分鐘後自動停止；關掉這個視窗也會停止"},
      {900s, false, nullptr},
      {2h, false, nullptr},
      {-5s, true, "15 分鐘後自動停止；關掉這個視窗也會停止"},  // clock went backwards
  };
  PhoneShare p = fake_share(1);
  for (const auto& r : rows) {
    ShareWindowModel m = share_window_model(p, t0 + r.elapsed);
    EXPECT_EQ(m.open, r.open) << r.elapsed.count();
    if (r.minutes_line) {
      EXPECT_EQ(m.minutes_line, r.minutes_line) << r.elapsed.count();
    }
  }
  // The remaining time is 900 s minus the elapsed time: 900 − 839.5 = 60.5 s. Past expiry it is
  // zero rather than negative.
  EXPECT_EQ(share_remaining(t0, t0 + 900s - 60500ms), SteadyClock::duration(60500ms));
  EXPECT_EQ(share_remaining(t0, t0 + 901s), SteadyClock::duration::zero());
}

TEST(PhoneShareModel, FilesShownAndCounted) {
  ShareWindowModel seven = share_window_model(fake_share(7), t0);
  // At most five names are listed. The count line appears only when there are more files than
  // that.
  ASSERT_EQ(seven.names.size(), 5u);
  EXPECT_EQ(seven.names[0], "檔1.pdf");
  EXPECT_EQ(seven.names[4], "檔5.pdf");
  EXPECT_EQ(seven.count_line, std::optional<std::string>("…共 7 個檔"));

  ShareWindowModel five = share_window_model(fake_share(5), t0);
  EXPECT_EQ(five.names.size(), 5u);
  EXPECT_FALSE(five.count_line);

  // A byte that is not valid UTF-8 becomes U+FFFD in the shown name. A path ending in a slash, or
  // the root alone, gives an empty name.
  EXPECT_EQ(shared_file_name("/out/a\xff"
                             "b.pdf"),
            "a\xEF\xBF\xBD"
            "b.pdf");
  EXPECT_EQ(shared_file_name("/out/"), "");
  EXPECT_EQ(shared_file_name("/"), "");

  // The Linux firewall hint names the port of the link.
  EXPECT_EQ(seven.link, "http://10.0.0.5:40001/t/0");
  EXPECT_NE(seven.firewall_line.find("ufw allow 40001/tcp"), std::string::npos)
      << seven.firewall_line;
  // A link with no port gives an empty string.
  EXPECT_EQ(link_port("http://127.0.0.1:5/x/0"), "5");
  EXPECT_EQ(link_port("nonsense"), "");
}

TEST(PhoneShareRules, ExpiryCloseAndStopEachDropTheShare) {
  for (int way = 0; way < 3; ++way) {
    AppState s;
    FakeShares fake;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    s.floating.phone_share = fake_share(2, stop);
    // At 899 s the share is still there and its stop flag is unset.
    tick_phone_share(s, t0 + 899s);
    ASSERT_TRUE(s.floating.phone_share);
    ASSERT_FALSE(stop->load());
    switch (way) {
      case 0:
        tick_phone_share(s, t0 + 900s);  // time is up: gone in the same frame
        break;
      case 1: {
        WindowIntent i = CloseFloating{FloatingWindow::kPhoneShare};
        apply_window_intent(s, fake.s, i);
        break;
      }
      case 2: {
        WindowIntent i = StopPhoneShare{};
        apply_window_intent(s, fake.s, i);
        break;
      }
    }
    EXPECT_FALSE(s.floating.phone_share) << way;
    EXPECT_FALSE(s.floating.is_open(FloatingWindow::kPhoneShare)) << way;
    // Expiry, closing the window and the stop intent each drop the server, and dropping it sets
    // the stop flag.
    EXPECT_TRUE(stop->load()) << way;
  }
}

TEST(PhoneShareRules, SecondShareReplacesTheFirstAndAFailureLeavesNone) {
  AppState s;
  FakeShares fake;
  start_phone_share(s, fake.s, paths(1));
  ASSERT_TRUE(s.floating.phone_share);
  EXPECT_EQ(fake.drops(), 0);

  // Asking again with three files starts a new share and drops the first server; the second keeps
  // running.
  WindowIntent again = SharePaths{paths(3)};
  apply_window_intent(s, fake.s, again);
  ASSERT_TRUE(s.floating.phone_share);
  EXPECT_EQ(s.floating.phone_share->server->files().size(), 3u);
  EXPECT_TRUE(fake.stops[0]->load());
  EXPECT_FALSE(fake.stops[1]->load());

  // A failing start still drops the share that was running and leaves a failure message. That
  // makes two drops in all.
  fake.fail_with = share::kFilesGoneText;
  start_phone_share(s, fake.s, {"/gone.pdf"});
  EXPECT_FALSE(s.floating.phone_share);
  EXPECT_EQ(fake.drops(), 2);
  ASSERT_EQ(s.status.messages.size(), 1u);
  EXPECT_EQ(s.status.messages[0].message, "檔案已經不在了");
  EXPECT_EQ(s.status.messages[0].kind, StatusKind::kFailure);
  // Every start so far asked for a share on the network, not on loopback.
  EXPECT_EQ(fake.loopback, (std::vector<bool>{false, false, false}));

  s.session.shot_path = "/tmp/shot.png";  // screenshot mode: loopback only
  fake.fail_with.reset();
  start_phone_share(s, fake.s, paths(1));
  EXPECT_EQ(fake.loopback.back(), true);
}

TEST(PhoneShareRules, QrTextureIsOpaqueGreyOfTheLink) {
  AppState s;
  FakeShares fake;
  start_phone_share(s, fake.s, paths(1));
  ASSERT_EQ(fake.textures.size(), 1u);
  const platform::RgbaImage& pic = fake.textures[0];
  auto qr = share::make_qr_image(fake.link);
  ASSERT_TRUE(qr);
  ASSERT_EQ(pic.width, qr->side);
  ASSERT_EQ(pic.height, qr->side);
  ASSERT_EQ(pic.pixels.size(), size_t(qr->side) * qr->side * 4);
  // Each grey QR value g becomes g, g, g, 255 in the texture, row by row.
  for (size_t i = 0; i < qr->pixels.size(); ++i) {
    uint8_t g = qr->pixels[i];
    ASSERT_EQ(pic.pixels[i * 4 + 0], g);
    ASSERT_EQ(pic.pixels[i * 4 + 1], g);
    ASSERT_EQ(pic.pixels[i * 4 + 2], g);
    ASSERT_EQ(pic.pixels[i * 4 + 3], 255);
  }
  // The corner of the top-left finder: opaque black.
  size_t at = (size_t(24) * qr->side + 24) * 4;
  EXPECT_EQ((std::vector<uint8_t>(pic.pixels.begin() + at, pic.pixels.begin() + at + 4)),
            (std::vector<uint8_t>{0, 0, 0, 255}));

  // A link no QR code holds: no share is left running.
  fake.link = "http://x/" + std::string(3000, 'a');
  start_phone_share(s, fake.s, paths(1));
  EXPECT_FALSE(s.floating.phone_share);
  EXPECT_EQ(fake.drops(), 2);
  EXPECT_EQ(s.status.messages.back().message, "QR 碼產生失敗");
}

// ---- the window, headless, with real loopback shares ----

bool port_answers(const std::string& link) {
  std::string port = link_port(link);
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The listener is closed within about 100 ms of a stop.
bool port_closes(const std::string& link) {
  // Tries up to 40 times, 50 ms apart, about 2 s in all.
  for (int i = 0; i < 40; ++i) {
    if (!port_answers(link)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ShareWindowHeadless : public HeadlessWindow {
 protected:
  void SetUp() override {
    HeadlessWindow::SetUp();
    sv.office_status_text = [] { return std::string(); };
    // Shares go through request_phone_share and the real share server, so the ports tested below
    // are real.
    sv.start_phone_share = [](std::vector<fs::path> files, JobLink link) {
      request_phone_share(std::move(files), link);
    };
    sv.open_share = [](std::vector<fs::path> files, bool loopback) {
      return share::start_share(std::move(files), loopback);
    };
    file = env.root() / "報價單.pdf";
    testsupport::write_file(file, "%PDF-1.4 just bytes");
    config::StartRequest req;
    req.shot = (env.root() / "s.png").string();  // loopback shares only
    // The share set asks to share this file at start, so the window opens without any click.
    req.sets = {{"share", file.string()}};
    new_state(req);
  }
  void TearDown() override {
    // The share is dropped before the window goes, which stops its server within the test.
    state.floating.phone_share.reset();
    HeadlessWindow::TearDown();
  }

  testsupport::IsolatedEnv env;
  Services& sv = services;
  fs::path file;
};

TEST_F(ShareWindowHeadless, StartKeyOpensTheWindowAndStopClosesThePort) {
  frame();
  frame();  // the floating window sizes itself on its second frame
  ASSERT_TRUE(state.floating.phone_share);
  const std::string link = state.floating.phone_share->server->link();
  EXPECT_EQ(link.rfind("http://127.0.0.1:", 0), 0u) << "screenshot mode shares on loopback only";
  EXPECT_TRUE(ui::find_in_trace("用手機相機掃這個 QR 碼，就能下載"));
  EXPECT_TRUE(ui::find_in_trace("報價單.pdf"));
  EXPECT_TRUE(ui::find_in_trace(link));
  EXPECT_TRUE(ui::find_in_trace("15 分鐘後自動停止；關掉這個視窗也會停止"));
  EXPECT_TRUE(port_answers(link));

  // The click drops the share at once. The next frame no longer draws the link, and the port
  // closes shortly after.
  click("停止分享");
  EXPECT_FALSE(state.floating.phone_share);
  frame();
  EXPECT_FALSE(ui::find_in_trace(link));
  EXPECT_TRUE(port_closes(link));
}

TEST_F(ShareWindowHeadless, ASecondShareStopsTheFirst) {
  frame();
  ASSERT_TRUE(state.floating.phone_share);
  const std::string first = state.floating.phone_share->server->link();
  sv.start_phone_share({file}, link(state));  // as the action bar and recent outputs ask
  frame();
  frame();
  ASSERT_TRUE(state.floating.phone_share);
  const std::string second = state.floating.phone_share->server->link();
  EXPECT_NE(first, second);
  EXPECT_TRUE(port_closes(first));
  EXPECT_TRUE(port_answers(second));
  EXPECT_TRUE(ui::find_in_trace(second));

  // The file is gone: the failure shows and no share is left.
  fs::remove(file);
  // The intent names a file that no longer exists. The running share is dropped before the failure
  // is shown.
  Intents intents;
  intents.add(SharePaths{{file}});
  apply_intents(state, sv, intents);
  EXPECT_FALSE(state.floating.phone_share);
  EXPECT_TRUE(port_closes(second));
  ASSERT_FALSE(state.status.messages.empty());
  EXPECT_EQ(state.status.messages.back().message, "檔案已經不在了");
}

}  // namespace
}  // namespace app
