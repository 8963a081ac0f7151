// The settings page and the quick-save sets window against a private cupsd:
// their rules start the real set-up job (our executable in --admin-install
// and --admin-remove, run directly as root) and the real probe, and the
// queues follow: installed from the page, a set's queue added with the set
// and removed with it, everything removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/channel.h"
#include "app/printers/printers_intents.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/settings/settings_intents.h"
#include "app/ui_event.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/shared_types.h"
#include "platform/cups.h"
#include "printers/printer_probe.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/result.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::shared_cupsd;

std::vector<std::string> queue_names() {
  std::vector<std::string> names;
  auto l = platform::list_cups_queues();
  if (l.ok())
    for (const auto& q : *l) names.push_back(q.name + "|" + q.info);
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsWithCups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
    shared_cupsd().delete_all_queues();

    sv = default_services();
    sv.set_autostart = [](bool) {};
    sv.agent_running = [] { return true; };
    sv.start_agent_process = [] {};
    sv.ask_agent_to_close = [] {};
    // The real elevation job, with our executable instead of the test's.
    sv.start_printer_setup = [this](PrinterSetupRequest r, JobLink link) {
      config::ElevationRequest req;
      req.install = r.install;
      req.extra_args = r.extra_args;
      req.reply = [sender = link.sender](config::SetupResult x) { sender.send(std::move(x)); };
      req.repaint = [] {};
      threads.emplace_back([req] {
        printers::elevation_thread(
            req, [](const std::vector<std::string>& args, std::chrono::milliseconds t) {
              return printers::run_elevated(args, t, testsupport::exe_path());
            });
      });
    };
    config::StartRequest start;
    state.emplace(new_app_state(start, sv, RepaintHandle(), SteadyClock::now()));
  }
  void TearDown() override {
    for (auto& t : threads) t.join();
    if (state) sv.finish_jobs(false);
  }
  template <class T>
  void act(T intent) {
    apply_now(*state, sv, std::move(intent));
  }
  // Applies events as the window does until `done` holds (at most a minute).
  bool wait_for(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto e = state->event_receiver.try_recv()) apply_event(*state, sv, std::move(*e));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The set-up has answered and the probe after it too.
  bool wait_for_setup(const std::function<bool()>& printers_ok) {
    return wait_for([&] { return !state->status.busy_text && printers_ok(); });
  }
  bool own(const std::string& name, const std::string& port) {
    for (const auto& [n, p] : state->printers.own_printers) {
      if (n == name && p == port) return true;
    }
    return false;
  }

  testsupport::IsolatedEnv env;
  Services sv;
  std::optional<AppState> state;
  std::vector<std::thread> threads;
};

TEST_F(SettingsWithCups, PagesBringTheQueuesInLine) {
  ASSERT_TRUE(wait_for([&] { return state->printers.readiness != PrinterReadiness::kUnknown; }));
  EXPECT_EQ(state->printers.readiness, PrinterReadiness::kMissing);

  // "全部安裝" with one base printer switched off before.
  state->config.base_off = {19162};
  act(InstallAllPrinters{});
  EXPECT_TRUE(state->config.base_off.empty());
  ASSERT_TRUE(
      wait_for_setup([&] { return state->printers.readiness == PrinterReadiness::kReady; }));
  EXPECT_EQ(state->status.messages.back().message,
            "已安裝「Quorvel PDF」與「Quorvel PDF-快存」，可以開始列印了");
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"Quorvel_PDF-快存|Quorvel PDF-快存",
                                                     "Quorvel_PDF|Quorvel PDF"}));

  // The sets window adds a set: its queue appears.
  act(TypeNewSetName{"甲"});
  act(AddQuickSet{});
  ASSERT_TRUE(wait_for_setup([&] { return own("Quorvel PDF-甲", "ZEDID_19163"); }));
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"Quorvel_PDF-19163|Quorvel PDF-甲",
                                                     "Quorvel_PDF-快存|Quorvel PDF-快存",
                                                     "Quorvel_PDF|Quorvel PDF"}));

  // A grid "移除" on the base quick-save printer keeps the set's queue.
  act(PrinterRowAction{19162, PrinterRowKind::kRemove});
  ASSERT_TRUE(wait_for_setup([&] { return !own("Quorvel PDF-快存", "ZEDID_19162"); }));
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"Quorvel_PDF-19163|Quorvel PDF-甲",
                                                     "Quorvel_PDF|Quorvel PDF"}));

  // Deleting the set removes its queue.
  act(DeleteQuickSet{0});
  ASSERT_TRUE(wait_for_setup([&] { return !own("Quorvel PDF-甲", "ZEDID_19163"); }));
  EXPECT_EQ(queue_names(), (std::vector<std::string>{"Quorvel_PDF|Quorvel PDF"}));

  act(RemovePrinters{});
  ASSERT_TRUE(wait_for_setup([&] { return state->printers.own_printers.empty(); }));
  EXPECT_EQ(state->printers.readiness, PrinterReadiness::kMissing);
  EXPECT_TRUE(queue_names().empty());
}

}  // namespace
}  // namespace app
