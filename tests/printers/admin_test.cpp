// Installation and removal of the virtual printers against a private cupsd,
// through the built executable, as the window runs it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cups.h"
#include "printers/admin_modes.h"
#include "printers/virtual_printers.h"
#include "support/commands.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/result.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shared_cupsd;

// queue name -> "info|location|device uri"
std::map<std::string, std::string> queues() {
  std::map<std::string, std::string> out;
  auto l = platform::list_cups_queues();
  // A failed listing is recorded as a test failure and gives an empty map. Joining the fields lets
  // one EXPECT_EQ compare name, info, location and URI at once.
  EXPECT_TRUE(l.ok());
  if (l.ok())
    for (const auto& q : *l) out[q.name] = q.info + "|" + q.location + "|" + q.device_uri;
  return out;
}

// The scheduler is shared between tests, so queues from an earlier test would otherwise still be
// listed.
void drop_all_queues() { shared_cupsd().delete_all_queues(); }

// code stays -1 if the run never reports one. result stays empty when the child wrote no file,
// which the successful installs below expect.
struct AdminRun {
  int code = -1;
  std::optional<std::string> result;  // the result file, when written
};

// Each test is skipped when no private cupsd can run, and otherwise starts with no queues; admin()
// runs the built executable in one mode.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
    drop_all_queues();
  }
  AdminRun admin(const std::string& mode, const std::vector<std::string>& extra = {},
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The counter gives each call a new result path. The executable refuses a path that already
    // exists, so reusing one would make every later run fail.
    const fs::path result = env_.root() / ("result" + std::to_string(++n_) + ".txt");
    // The child's arguments are the executable, the mode and the result path, followed by the
    // printer arguments.
    std::vector<std::string> argv = {testsupport::exe_path().string(), mode, result.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    AdminRun r;
    r.code = testsupport::run_command(argv, nullptr, env);
    // The file is read only if it exists, so a run that wrote nothing differs from one that wrote
    // an empty file.
    if (fs::exists(result)) r.result = testsupport::read_file(result);
    return r;
  }
  // Adds a queue directly through lpadmin, as another program would. The URI and location chosen
  // here decide whether the executable later counts it as one of its own.
  void add_foreign(const std::string& name, const std::string& uri, const std::string& location) {
    ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-p", name, "-v", uri, "-L", location}), 0);
  }
  testsupport::IsolatedEnv env_;
  int n_ = 0;
};

// Expected info|location|device URI of the two base queues on ports 19161 and 19162; each location
// names its port.
const std::string kBase1 = "Quorvel PDF|ZEDID_19161|socket://127.0.0.1:19161";
const std::string kBase2 = "Quorvel PDF-快存|ZEDID_19162|socket://127.0.0.1:19162";

TEST(AdminArgs, PrinterArgumentsParseByTheirRules) {
  struct Row {
    const char* name;
    const char* arg;
    std::optional<uint16_t> port;  // of a set row
    const char* printer;
    std::optional<uint16_t> off;
  };
  // An argument is either port:name or off:port. A name may be empty or hold colons and gets the
  // base display name as prefix. Only a lowercase off is taken, and ports above 65535 are refused.
  const Row rows[] = {
      {"set", "19163:甲", 19163, "Quorvel PDF-甲", {}},
      {"plus sign", "+19163:甲", 19163, "Quorvel PDF-甲", {}},
      {"leading zero", "019163:甲", 19163, "Quorvel PDF-甲", {}},
      {"empty set name", "19163:", 19163, "Quorvel PDF-", {}},
      {"colon in the name", "19163:a:b", 19163, "Quorvel PDF-a:b", {}},
      {"off", "off:19161", {}, nullptr, 19161},
      {"off another port", "off:19163", {}, nullptr, 19163},
      {"OFF in capitals", "OFF:19161", {}, nullptr, {}},
      {"off without a port", "off:x", {}, nullptr, {}},
      {"no colon", "19163", {}, nullptr, {}},
      {"no port", ":甲", {}, nullptr, {}},
      {"letters", "abc:甲", {}, nullptr, {}},
      {"minus", "-1:甲", {}, nullptr, {}},
      {"lone plus", "+:甲", {}, nullptr, {}},
      {"too large", "70000:甲", {}, nullptr, {}},
      {"largest", "65535:x", 65535, "Quorvel PDF-x", {}},
  };
  // Both parsers see every row, so a set argument must never also read as off.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto set = printers::parse_quick_printer_arg(row.arg);
    ASSERT_EQ(set.has_value(), row.port.has_value());
    if (set) {
      EXPECT_EQ(set->port, *row.port);
      EXPECT_EQ(set->name, row.printer);
    }
    EXPECT_EQ(printers::parse_off_port_arg(row.arg), row.off);
  }
}

TEST(AdminArgs, WantedListHasTheBasePrintersNotSwitchedOffThenTheSets) {
  auto names = [](const std::vector<printers::PrinterSpec>& w) {
    std::string s;
    for (const auto& p : w) s += p.name + "@" + p.port_name + ";";
    return s;
  };
  const std::vector<printers::SetRow> set = {{19163, "Quorvel PDF-甲"}};
  // With nothing given, the list holds the two base printers in port order.
  EXPECT_EQ(names(printers::build_wanted_printer_list({}, {})),
            "Quorvel PDF@ZEDID_19161;Quorvel PDF-快存@ZEDID_19162;");
  // Switching off 19170, a port with no base printer, changes nothing.
  EXPECT_EQ(names(printers::build_wanted_printer_list(set, {19162, 19170})),
            "Quorvel PDF@ZEDID_19161;Quorvel PDF-甲@ZEDID_19163;");
  EXPECT_EQ(names(printers::build_wanted_printer_list({}, {19161, 19162})), "");
  // Queue names turn the space into an underscore, and a set's queue is named by its port rather
  // than by its display name.
  EXPECT_EQ(printers::queue_name_for_port(19161), "Quorvel_PDF");
  EXPECT_EQ(printers::queue_name_for_port(19162), "Quorvel_PDF-快存");
  EXPECT_EQ(printers::queue_name_for_port(19163), "Quorvel_PDF-19163");
}

TEST_F(Admin, InstallCreatesTheBaseQueuesAndAgainChangesNothing) {
  // A successful install writes no result file.
  AdminRun r = admin("--admin-install");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.result.has_value());
  auto q = queues();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q["Quorvel_PDF"], kBase1);
  EXPECT_EQ(q["Quorvel_PDF-快存"], kBase2);
  auto attrs = platform::cups_printer_attributes("Quorvel_PDF");
  ASSERT_TRUE(attrs.ok());
  // A job whose transfer broke (the agent restarting) is sent again.
  EXPECT_EQ((*attrs)["printer-error-policy"], "retry-current-job");
  // Only root may submit jobs to these queues.
  EXPECT_EQ((*attrs)["requesting-user-name-allowed"], "root");
  EXPECT_EQ((*attrs)["printer-is-accepting-jobs"], "true");

  // A queue left by an earlier version, which dropped such jobs, is brought
  // in line by the next install; nothing else changes.
  ASSERT_EQ(
      shared_cupsd().tool({"lpadmin", "-p", "Quorvel_PDF", "-o", "printer-error-policy=abort-job"}),
      0);
  // The policy is checked before the next install, so the later retry-current-job shows that the
  // install changed it.
  ASSERT_EQ(platform::cups_printer_attributes("Quorvel_PDF")->at("printer-error-policy"),
            "abort-job");
  r = admin("--admin-install");
  EXPECT_EQ(r.code, 0);
  // q is the listing from the first install, so names, info, locations and URIs are all unchanged.
  EXPECT_EQ(queues(), q);
  for (const char* queue : {"Quorvel_PDF", "Quorvel_PDF-快存"})
    EXPECT_EQ(platform::cups_printer_attributes(queue)->at("printer-error-policy"),
              "retry-current-job")
        << queue;
}

TEST_F(Admin, ASetAddedAndABasePrinterSwitchedOffBringTheQueuesInLine) {
  ASSERT_EQ(admin("--admin-install").code, 0);
  // off:19161 drops the first base queue and 19163:甲 adds a set. "ignored" parses as neither and
  // is skipped without failing the run.
  AdminRun r = admin("--admin-install", {"off:19161", "19163:甲", "ignored"});
  EXPECT_EQ(r.code, 0) << r.result.value_or("");
  auto q = queues();
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.count("Quorvel_PDF"), 0u);
  EXPECT_EQ(q["Quorvel_PDF-快存"], kBase2);
  EXPECT_EQ(q["Quorvel_PDF-19163"], "Quorvel PDF-甲|ZEDID_19163|socket://127.0.0.1:19163");

  // The set renamed and a stray queue of ours on another port.
  add_foreign("Stray", "socket://127.0.0.1:19170", "ZEDID_19170");
  // Only 19163:乙 is given: Quorvel_PDF comes back, the set keeps its queue name with the new
  // display name, and Stray goes because its port and location mark it as ours.
  r = admin("--admin-install", {"19163:乙"});
  EXPECT_EQ(r.code, 0) << r.result.value_or("");
  q = queues();
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q["Quorvel_PDF"], kBase1);
  EXPECT_EQ(q["Quorvel_PDF-19163"], "Quorvel PDF-乙|ZEDID_19163|socket://127.0.0.1:19163");
  EXPECT_EQ(q.count("Stray"), 0u);

  // Both base ports off and no sets: nothing is wanted, so every queue of ours is removed.
  r = admin("--admin-install", {"off:19161", "off:19162"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(queues().empty());
}

TEST_F(Admin, InstallTurnsTheSupplyQueryOffOnQueuesMadeWithTheOldPpd) {
  ASSERT_EQ(admin("--admin-install").code, 0);
  // A fresh install's PPD carries the line that turns off the SNMP supply query.
  auto ppd = platform::cups_queue_ppd("Quorvel_PDF");
  ASSERT_TRUE(ppd.ok()) << ppd.error().text;
  EXPECT_TRUE(platform::ppd_skips_snmp_query(ppd.value()));

  // A queue as an earlier version left it: the same PPD without the line.
  std::string old(platform::passthrough_ppd());
  const std::string line = "*cupsSNMPSupplies: False\n";
  ASSERT_NE(old.find(line), std::string::npos);
  old.erase(old.find(line), line.size());
  // Only that line differs from a fresh install, so the next install has just the PPD to change.
  ASSERT_TRUE(platform::replace_cups_queue_ppd("Quorvel_PDF", old).ok());
  ppd = platform::cups_queue_ppd("Quorvel_PDF");
  ASSERT_TRUE(ppd.ok());
  ASSERT_FALSE(platform::ppd_skips_snmp_query(ppd.value()));
  const auto before = queues();

  ASSERT_EQ(admin("--admin-install").code, 0);
  ppd = platform::cups_queue_ppd("Quorvel_PDF");
  ASSERT_TRUE(ppd.ok());
  EXPECT_TRUE(platform::ppd_skips_snmp_query(ppd.value()));
  // Rewriting the PPD leaves the listing and the error policy as they were.
  EXPECT_EQ(queues(), before);
  auto attrs = platform::cups_printer_attributes("Quorvel_PDF");
  ASSERT_TRUE(attrs.ok());
  EXPECT_EQ((*attrs)["printer-error-policy"], platform::kRetryErrorPolicy);
}

TEST_F(Admin, AForeignQueueIsNeverTakenOver) {
  // CUPS would change "quorvel_pdf-快存" if we added "Quorvel_PDF-快存".
  add_foreign("quorvel_pdf-快存", "file:///dev/null", "Office");
  const auto before = queues();
  AdminRun r = admin("--admin-install");
  // Exit code 1, and the result file holds the refusal text shown to the user.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.result.value_or(""),
            "已經有一台叫「Quorvel PDF-快存」的印表機，但不是本程式建立的，請先改名");
  // "Quorvel PDF", added before the clash, is rolled back.
  EXPECT_EQ(queues(), before);

  // Same display name on another port.
  drop_all_queues();
  add_foreign("Elsewhere", "file:///dev/null", "");
  // A display name equal to a base printer's, under another queue name, also counts as a clash.
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-p", "Elsewhere", "-D", "Quorvel PDF"}), 0);
  r = admin("--admin-install");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.result.value_or(""),
            "已經有一台叫「Quorvel PDF」的印表機，但不是本程式建立的，請先改名");
  // Only Elsewhere is left: nothing of ours was kept.
  EXPECT_EQ(queues().size(), 1u);
}

TEST_F(Admin, RemoveTakesOnlyQueuesOnOurPorts) {
  ASSERT_EQ(admin("--admin-install", {"19163:甲"}).code, 0);
  // Its location is lowercase, unlike Stray's ZEDID_19170, which got Stray swept; this queue
  // outlives both install and remove.
  add_foreign("quorvel_pdf-19164", "socket://127.0.0.1:19164", "zedid_19164");
  add_foreign("Office", "file:///dev/null", "2F");
  // The sweep of an installation leaves them alone too.
  ASSERT_EQ(admin("--admin-install", {"19163:甲"}).code, 0);
  // The two base queues, the set and the two foreign queues.
  EXPECT_EQ(queues().size(), 5u);
  // Remove ignores printer arguments and takes every queue on one of our ports.
  AdminRun r = admin("--admin-remove", {"19165:ignored"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.result.has_value());
  auto q = queues();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.count("quorvel_pdf-19164"), 1u);
  EXPECT_EQ(q.count("Office"), 1u);
  // Nothing of ours left: still a success.
  EXPECT_EQ(admin("--admin-remove").code, 0);
}

TEST_F(Admin, BadArgumentsAndAnExistingResultFileAreRefused) {
  struct Row {
    const char* name;
    std::string arg;
  };
  // Each bad name, and port zero, fails the whole install: a result text is written and no queue
  // is made, not even a base one.
  const Row rows[] = {
      {"control character", "19163:a\tb"},
      {"line feed", "19163:a\nb"},
      {"invalid UTF-8", "19163:\xff"},
      {"too long", "19163:" + std::string(120, 'x')},
      {"port zero", "0:x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AdminRun r = admin("--admin-install", {row.arg});
    EXPECT_EQ(r.code, 1);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_FALSE(r.result->empty());
    EXPECT_TRUE(queues().empty());
  }

  // The child only ever creates its result file: one that exists stays.
  const fs::path taken = env_.root() / "taken.txt";
  testsupport::write_file(taken, "mine");
  // The run fails on 0:x and would write a refusal, yet the existing file keeps its content.
  const int code = testsupport::run_command(
      {testsupport::exe_path().string(), "--admin-install", taken.string(), "0:x"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(testsupport::read_file(taken), "mine");
  // A link at that name is not followed.
  const fs::path target = env_.root() / "target.txt";
  // The link's target does not exist, so following the link would create target.txt.
  fs::create_symlink(target, env_.root() / "link.txt");
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--admin-install",
                                      (env_.root() / "link.txt").string(), "0:x"}),
            1);
  EXPECT_FALSE(fs::exists(target));
  // With only the mode option the job runs and the exit code tells.
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--admin-install"}), 0);
  // Two base queues show that the install really ran.
  EXPECT_EQ(queues().size(), 2u);
}

TEST_F(Admin, UnderPkexecTheResultFileBelongsToTheCaller) {
  const passwd* nobody = getpwnam("nobody");
  // The caller is named to the child through PKEXEC_UID; this needs root to act on another user's
  // behalf.
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // Under /tmp: the caller must reach its folder, and the clone (with the
  // build tree) may sit in a folder only root can enter.
  testsupport::TempDir shared("/tmp");
  // others_exec lets the caller pass through the temporary folder to reach theirs.
  fs::permissions(shared.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path theirs = shared.path() / "theirs";
  const fs::path roots = shared.path() / "roots";
  fs::create_directories(theirs);
  fs::create_directories(roots);
  // Only theirs is handed to the caller; roots stays owned by root.
  ASSERT_EQ(chown(theirs.c_str(), uid, gid), 0);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PKEXEC_UID", std::to_string(uid)}};

  const fs::path ok = theirs / "r.txt";
  EXPECT_EQ(
      testsupport::run_command(
          {testsupport::exe_path().string(), "--admin-install", ok.string(), "0:x"}, nullptr, env),
      1);
  struct stat st {};
  ASSERT_EQ(stat(ok.c_str(), &st), 0);
  // The file belongs to the caller and holds the refusal of 0:x.
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_FALSE(testsupport::read_file(ok).empty());

  // A folder the caller does not own gets nothing, even though root could
  // write there.
  const fs::path refused = roots / "r.txt";
  EXPECT_EQ(testsupport::run_command(
                {testsupport::exe_path().string(), "--admin-install", refused.string(), "0:x"},
                nullptr, env),
            1);
  // No file is made, since roots does not belong to the caller.
  EXPECT_FALSE(fs::exists(refused));
}

TEST_F(Admin, AnUnreachableSchedulerIsReported) {
  // CUPS_SERVER names a socket path that does not exist, so no scheduler can be reached. Both
  // modes then fail with the same fixed text.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"CUPS_SERVER", (env_.root() / "nothing.sock").string()}};
  AdminRun r = admin("--admin-install", {}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.result.value_or(""), printers::kNoSpoolerText);
  r = admin("--admin-remove", {}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.result.value_or(""), printers::kNoSpoolerText);
}

}  // namespace
