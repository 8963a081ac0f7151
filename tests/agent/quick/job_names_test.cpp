// Jobs printed through CUPS keep the names they were printed under: a private
// scheduler with queues on a real agent's ports, `lp` as a user would run it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_harness.h"
#include "platform/cups.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/job_name_file.h"
#include "util/test_pdf_writer.h"

namespace {

using namespace agenttest;

std::string untitled_pdf(const std::string& title = "") {
  util::TestPdfDocument doc = util::numbered_test_pages(1, 200, 300);
  doc.title = title;
  return util::write_test_pdf(doc);
}

TEST(JobNames, PrintedJobsAreNamedByTheirCupsJobName) {
  testsupport::IsolatedEnv env;
  testsupport::PrivateCupsd& cupsd = testsupport::shared_cupsd();
  if (!cupsd.available()) GTEST_SKIP() << cupsd.why_not();
  const uint16_t base = pick_port_base(3);
  ASSERT_NE(base, 0);
  const fs::path saves = env.root() / "saves", set_saves = env.root() / "set-saves";
  testsupport::write_file(env.data() / "config.txt",
                          "dir=" + saves.string() + "\nrule={名稱}\nquick_show=0\n");
  testsupport::write_file(env.data() / "presets.txt",
                          "19163\t報表\t" + set_saves.string() + "\t集_{名稱}\n");
  RunningAgent agent(base);
  ASSERT_TRUE(wait_until([&] {
    return listening_on(base) && listening_on(base + 1) && listening_on(base + 2);
  })) << log_text(env);

  // The queues as the installation makes them: our PPD, a socket device.
  const fs::path ppd = env.root() / "quorvel.ppd";
  testsupport::write_file(ppd, std::string(platform::passthrough_ppd()));
  auto queue = [&](int offset) {
    std::string name = "Quorvel_names_" + std::to_string(base + offset);
    std::string out;
    EXPECT_EQ(
        cupsd.tool({"lpadmin", "-p", name, "-E", "-v",
                    "socket://127.0.0.1:" + std::to_string(base + offset), "-P", ppd.string()},
                   &out),
        0)
        << out;
    return name;
  };
  const std::string main_queue = queue(0), quick_queue = queue(1), set_queue = queue(2);

  auto print = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"lp"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(cupsd.tool(argv, &out), 0) << out;
  };
  auto saved = [&](const fs::path& file) {
    return wait_until([&] { return fs::exists(file); }, 30000ms);
  };
  auto why = [&] { return log_text(env) + testsupport::read_file(cupsd.error_log()); };

  const fs::path plain = env.root() / "x.pdf";
  testsupport::write_file(plain, untitled_pdf());
  const fs::path chinese = env.root() / "季報 第3季.pdf";
  testsupport::write_file(chinese, untitled_pdf());
  const fs::path titled = env.root() / "titled.pdf";
  testsupport::write_file(titled, untitled_pdf("Report"));

  // -t names the job; without it lp names it after the file.
  print({"-d", quick_queue, "-t", "第二份 報表", plain.string()});
  EXPECT_TRUE(saved(saves / "第二份 報表.pdf")) << why();
  print({"-d", quick_queue, chinese.string()});
  EXPECT_TRUE(saved(saves / "季報 第3季.pdf")) << why();
  print({"-d", set_queue, chinese.string()});
  EXPECT_TRUE(saved(set_saves / "集_季報 第3季.pdf")) << why();
  // A name the program makes is never hidden and never leaves the folder.
  print({"-d", quick_queue, "-t", ".hidden", plain.string()});
  EXPECT_TRUE(saved(saves / "_.hidden.pdf")) << why();
  print({"-d", quick_queue, "-t", "../../escape", plain.string()});
  EXPECT_TRUE(saved(saves / "_.._.._escape.pdf")) << why();
  // From standard input lp has no name to give ("(stdin)"): the PDF's Title.
  EXPECT_EQ(testsupport::run_command(
                {"/bin/sh", "-c", "exec lp -d \"$0\" < \"$1\"", quick_queue, titled.string()}),
            0);
  EXPECT_TRUE(saved(saves / "Report.pdf")) << why();
  // Nothing is left in the inbox by the saves, side files included.
  EXPECT_TRUE(wait_until([&] { return files_in(env.data() / "inbox").empty(); }))
      << files_in(env.data() / "inbox").size();

  // The window's printer: the job waits in the inbox with its name beside it.
  print({"-d", main_queue, "-t", "清單", plain.string()});
  const fs::path inbox = env.data() / "inbox";
  ASSERT_TRUE(wait_until([&] { return files_in(inbox, ".pdf").size() == 1; }, 30000ms)) << why();
  EXPECT_EQ(util::read_job_name(files_in(inbox, ".pdf")[0]), "清單");
}

}  // namespace
