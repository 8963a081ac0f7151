// The window-side probe and the elevation job.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/shared_types.h"
#include "platform/cups.h"
#include "printers/printer_probe.h"
#include "printers/virtual_printers.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using printers::InstalledPrinter;
using testsupport::shared_cupsd;

// Builds an InstalledPrinter from a name and a port string, leaving the third field empty; the
// port string is what the rows below vary, since a port of the form "ZEDID_<number>" is what marks
// a queue as one of the program's own.
InstalledPrinter own(const std::string& name, const std::string& port) { return {name, port, ""}; }

// The rows show the readiness rule: each of the ports 19161 and 19162 needs its base printer with
// the exact marker, or must be listed as switched off, and at least one own printer must exist.
// For example, "the missing one switched off" has only "Quorvel PDF" on ZEDID_19161, but 19162 is
// off, so it is ready.
TEST(Probe, ReadinessFollowsTheBasePrintersAndTheOwnPorts) {
  const auto base1 = own("Quorvel PDF", "ZEDID_19161");
  const auto base2 = own("Quorvel PDF-快存", "ZEDID_19162");
  const auto set = own("Quorvel PDF-甲", "ZEDID_19163");
  const auto office = own("Office", "ipp://10.0.0.9/ipp/print");
  struct Row {
    const char* name;
    std::vector<InstalledPrinter> printers;
    std::vector<uint16_t> off;
    bool ready, any;
  };
  const Row rows[] = {
      {"both base printers", {office, base1, base2}, {}, true, true},
      {"one missing", {base1, office}, {}, false, true},
      {"the missing one switched off", {base1, office}, {19162}, true, true},
      {"both off, a set printer", {set}, {19161, 19162}, true, true},
      {"both off, nothing of ours", {office}, {19161, 19162}, false, false},
      {"nothing at all", {}, {19161, 19162}, false, false},
      {"base printer on the wrong port",
       {own("Quorvel PDF", "ZEDID_19170"), base2},
       {},
       false,
       true},
      {"lower-case marker is foreign", {own("Quorvel PDF", "zedid_19161"), base2}, {}, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The second argument is the default printer name; "" here, so only the state is checked.
    auto r = printers::evaluate_printers(row.printers, "", row.off);
    EXPECT_EQ(r.state.ready, row.ready);
    EXPECT_EQ(r.state.any_own_printer, row.any);
  }
  // The visible list keeps foreign queues in input order ("Office", and "x" with its lower-case
  // marker) and leaves out the own ones, while the quick-save list gets the own ones in input
  // order. The default name is passed through unchanged.
  auto r = printers::evaluate_printers({office, own("x", "zedid_1"), base1, set}, "Office", {});
  EXPECT_EQ(r.list.names, (std::vector<std::string>{"Office", "x"}));
  EXPECT_EQ(r.list.default_printer, "Office");
  ASSERT_EQ(r.quick.size(), 2u);
  EXPECT_EQ(r.quick[0], (std::pair<std::string, std::string>{"Quorvel PDF", "ZEDID_19161"}));
  EXPECT_EQ(r.quick[1], (std::pair<std::string, std::string>{"Quorvel PDF-甲", "ZEDID_19163"}));
}

// Each test skips when the private scheduler can't run and clears every queue first, so the probe
// sees only what the test itself adds; env_ gives each test its own data folder.
class ProbeCups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
    shared_cupsd().delete_all_queues();
  }
  struct Seen {
    std::vector<std::string> order;
    config::PrinterList list;
    config::PrinterState state;
    printers::QuickSavePrinters quick;
  };
  // Runs printer_status_thread to completion on its own thread and joins it, so every callback has
  // fired before return; the lambdas write into s by reference, which lives until after the join.
  // order keeps the callback sequence so a test can check it.
  Seen probe() {
    Seen s;
    printers::ProbeSink sink;
    sink.printer_list = [&](config::PrinterList l) { s.order.push_back("list"), s.list = l; };
    sink.printer_state = [&](config::PrinterState st) { s.order.push_back("state"), s.state = st; };
    sink.quick_save_printers = [&](printers::QuickSavePrinters q) {
      s.order.push_back("quick"), s.quick = q;
    };
    sink.repaint = [&] { s.order.push_back("repaint"); };
    std::thread t(printers::printer_status_thread, sink);
    t.join();
    return s;
  }
  testsupport::IsolatedEnv env_;
};

// The real executable, as the window's own binary would be.
std::optional<uint32_t> run_built(const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout) {
  // Matches the Elevator shape of (arguments, timeout) and runs the test executable as the
  // elevated program, so the real --admin-install and --admin-remove code runs.
  return printers::run_elevated(args, timeout, testsupport::exe_path());
}

// Runs one elevation job to its end and checks that the reply and the repaint callbacks each fire
// exactly once, then returns what the reply carried.
config::SetupResult run_job(bool install, std::vector<std::string> extra,
                            const printers::Elevator& elevator) {
  config::SetupResult got;
  int replies = 0, repaints = 0;
  config::ElevationRequest req;
  req.install = install;
  req.extra_args = std::move(extra);
  req.reply = [&](config::SetupResult r) { got = r, ++replies; };
  req.repaint = [&] { ++repaints; };
  std::thread t(printers::elevation_thread, req, elevator);
  t.join();
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(repaints, 1);
  return got;
}

// The list shows the queue's description "辦公室", not its name "Office", and the default stays empty
// until lpadmin -d sets one.
TEST_F(ProbeCups, TheProbeReportsTheSchedulersQueues) {
  ASSERT_EQ(shared_cupsd().tool(
                {"lpadmin", "-p", "Office", "-v", "file:///dev/null", "-D", "辦公室", "-E"}),
            0);
  auto s = probe();
  EXPECT_EQ(s.order, (std::vector<std::string>{"list", "state", "quick", "repaint"}));
  EXPECT_EQ(s.list.names, std::vector<std::string>{"辦公室"});
  EXPECT_EQ(s.list.default_printer, "");
  EXPECT_FALSE(s.state.ready);
  EXPECT_FALSE(s.state.any_own_printer);

  // "19163:甲" adds a set printer on port 19163 beside the two base printers, which is why quick
  // holds 3 entries after the install.
  auto r = run_job(true, {"19163:甲"}, run_built);
  EXPECT_EQ(r.exit_code, std::optional<uint32_t>(0));
  EXPECT_EQ(r.message, "");
  EXPECT_TRUE(r.install);
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-d", "Office"}), 0);
  s = probe();
  EXPECT_EQ(s.list.names, std::vector<std::string>{"辦公室"});
  EXPECT_EQ(s.list.default_printer, "辦公室");
  EXPECT_TRUE(s.state.ready);
  EXPECT_TRUE(s.state.any_own_printer);
  EXPECT_EQ(s.quick.size(), 3u);

  // Removal with the same set argument leaves none of the program's printers: any_own_printer is
  // false and quick is empty.
  r = run_job(false, {"19163:甲"}, run_built);
  EXPECT_EQ(r.exit_code, std::optional<uint32_t>(0));
  EXPECT_FALSE(r.install);
  s = probe();
  EXPECT_FALSE(s.state.any_own_printer);
  EXPECT_TRUE(s.quick.empty());
}

TEST_F(ProbeCups, AFailedInstallationReportsTheChildsText) {
  // The name differs from the program's queue name only in case and was not created by the
  // program, so the install refuses it with exit code 1.
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-p", "QUORVEL_PDF", "-v", "file:///dev/null"}), 0);
  auto r = run_job(true, {}, run_built);
  EXPECT_EQ(r.exit_code, std::optional<uint32_t>(1));
  // The reply's message is the text the child wrote, passed through unchanged.
  EXPECT_EQ(r.message, "已經有一台叫「Quorvel PDF」的印表機，但不是本程式建立的，請先改名");
  // The result file is gone from work.
  EXPECT_TRUE(fs::is_empty(env_.data() / "work"));
}

// The stub records the arguments, checks the 300000 ms (five minute) timeout, and returns no
// value, meaning the child was not started; the result then has no exit code and an empty message.
TEST(Elevation, ArgumentsAndAChildThatWasNotStarted) {
  testsupport::IsolatedEnv env;
  std::vector<std::string> seen;
  auto stub = [&](const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    seen = args;
    EXPECT_EQ(timeout, std::chrono::milliseconds(300000));
    return std::optional<uint32_t>();
  };
  auto r = run_job(false, {"19163:甲", "off:19161"}, stub);
  EXPECT_FALSE(r.exit_code.has_value());
  EXPECT_EQ(r.message, "");
  // For a removal only "--admin-remove" and the result file path are passed, so the set arguments
  // are dropped; the result file is a .txt in the data folder's work directory.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "--admin-remove");
  EXPECT_EQ(fs::path(seen[1]).parent_path(), env.data() / "work");
  EXPECT_EQ(fs::path(seen[1]).extension(), ".txt");

  // Set names stay whole arguments, quotes and blanks included.
  r = run_job(true, {"19163:a \" b", "off:19161"}, stub);
  // seen[1] is reused on purpose: the result path isn't checked here, only that each set argument
  // follows it as one whole argument.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"--admin-install", seen[1], "19163:a \" b", "off:19161"}));

  // pkexec's "not started" codes; 259 for a child still running.
  EXPECT_EQ(printers::run_elevated({"--admin-remove", "/nonexistent/r.txt"},
                                   std::chrono::milliseconds(20000), "/bin/true"),
            std::optional<uint32_t>(0));
  // sleep 1 outlives the 100 ms timeout, so run_elevated reports kStillRunning instead of an exit
  // code.
  EXPECT_EQ(printers::run_elevated({"1"}, std::chrono::milliseconds(100), "/bin/sleep"),
            std::optional<uint32_t>(printers::kStillRunning));
}

}  // namespace
