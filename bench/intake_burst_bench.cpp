// A burst of print jobs at a real agent, as a user's machine meets it: 32
// senders on each of the two printer ports (the window's and the quick-save
// printer's), QUORVEL_BENCH_JOBS jobs a port (default 1,000), the usual
// limit of 1,024 open files, and CUPS_SERVER pointed at a scheduler that
// accepts and never answers (QUORVEL_BENCH_NOFILE sets another limit). Reports how many jobs
// arrived (in the inbox, in the save folder), how many senders failed, what the log says about
// refused peers and descriptors, the most --quick children seen at once
// (sampled from /proc) and the time until every job was in.
// The executable under test is the first argument (default: this build's),
// so the same run can be made against another build. With
// QUORVEL_BENCH_SCHEDULER=none no scheduler listens at all (the look-ups
// fail at once), which lets the quick saves come in as one burst.
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_harness.h"
#include "bench_support.h"
#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

using namespace agenttest;

// The agent's children that are quick saves right now.
size_t quick_children(pid_t agent) {
  size_t n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // A process that ends while it is read fails the read (libstdc++ then
    // throws whatever the stream's mask): it is no child any more.
    try {
      std::ifstream status(dir + "/status");
      std::string line;
      pid_t parent = 0;
      while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
      if (parent != agent) continue;
      std::ifstream cmd(dir + "/cmdline");
      std::string args((std::istreambuf_iterator<char>(cmd)), {});
      if (args.find(std::string("--quick\0", 8)) != std::string::npos) ++n;
    } catch (const std::ios_base::failure&) {
    }
  }
  closedir(proc);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : testsupport::exe_path().string();
  const int jobs_per_port =
      std::getenv("QUORVEL_BENCH_JOBS") ? std::atoi(std::getenv("QUORVEL_BENCH_JOBS")) : 1000;
  constexpr int kSendersPerPort = 32;
  const char* scheduler = std::getenv("QUORVEL_BENCH_SCHEDULER");
  const bool no_scheduler = scheduler && std::string(scheduler) == "none";
  testsupport::IsolatedEnv env;
  SilentScheduler cups;
  const uint16_t base = pick_port_base();
  if (!cups.ok() || base == 0) return 1;
  const fs::path saves = env.root() / "saves";
  testsupport::write_file(env.data() / "config.txt",
                          "dir=" + saves.string() + "\nrule={名稱}\nquick_show=0\n");

  platform::SpawnOptions o;
  const char* nofile = std::getenv("QUORVEL_BENCH_NOFILE");
  const std::string limit = nofile ? nofile : "1024";
  o.argv = {"/bin/sh", "-c", "ulimit -n " + limit + R"( && exec "$0" --agent)", exe};
  o.env_set = {
      {"ZEDID_PORT", std::to_string(base)}, {"ZEDID_NOUI", ""}, {"CUPS_SERVER", cups.address()}};
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  o.new_process_group = true;
  o.die_with_parent = true;
  auto agent = platform::spawn(o);
  if (!agent) return 1;
  if (!wait_until([&] { return listening_on(base) && listening_on(base + 1); })) return 1;

  std::atomic<bool> sampling{true};
  std::atomic<size_t> most_children{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      most_children = std::max(most_children.load(), quick_children(agent->pid()));
      std::this_thread::sleep_for(5ms);
    }
  });

  const auto start = bench::Clock::now();
  std::atomic<int> next[2] = {0, 0};
  std::atomic<int> failed_senders{0};
  std::vector<std::thread> senders;
  for (int p = 0; p < 2; ++p)
    for (int s = 0; s < kSendersPerPort; ++s)
      senders.emplace_back([&, p] {
        for (int i; (i = next[p]++) < jobs_per_port;) {
          util::TestPdfDocument doc = util::numbered_test_pages(1, 200, 300);
          doc.title = (p == 0 ? "w" : "q") + std::to_string(i);
          SendOutcome out = send_job(static_cast<uint16_t>(base + p), util::write_test_pdf(doc));
          if (!out.all_sent || !out.closed_by_agent) ++failed_senders;
        }
      });
  for (auto& t : senders) t.join();
  const double sent_s = std::chrono::duration<double>(bench::Clock::now() - start).count();

  const fs::path inbox = env.data() / "inbox";
  auto arrived = [&] { return files_in(inbox, ".pdf").size() + files_in(saves, ".pdf").size(); };
  // Settled: everything is in, or nothing has changed for ten seconds.
  size_t last = 0;
  auto last_change = bench::Clock::now();
  while (arrived() < static_cast<size_t>(2 * jobs_per_port) &&
         bench::Clock::now() - last_change < 10s) {
    if (size_t now = arrived(); now != last) {
      last = now;
      last_change = bench::Clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  const double all_in_s = std::chrono::duration<double>(bench::Clock::now() - start).count();
  sampling = false;
  sampler.join();
  const std::string log = log_text(env);
  std::printf("| executable | %s |\n", exe.c_str());
  std::printf("| scheduler | %s |\n", no_scheduler ? "none" : "accepts, never answers");
  std::printf("| open files limit | %s |\n", limit.c_str());
  std::printf("| jobs sent | %d (%d senders a port) |\n", 2 * jobs_per_port, kSendersPerPort);
  std::printf("| window's jobs in the inbox | %zu |\n", files_in(inbox, ".pdf").size());
  std::printf("| quick saves in the save folder | %zu |\n", files_in(saves, ".pdf").size());
  std::printf("| senders failed or reset | %d |\n", failed_senders.load());
  std::printf("| log: refused as another user's | %zu lines |\n", count_of(log, "拒絕其他使用者"));
  std::printf("| log: 收件失敗 | %zu |\n", count_of(log, "收件失敗"));
  std::printf("| log: descriptor shortage | %zu lines |\n", count_of(log, "檔案描述元不足"));
  std::printf("| most --quick children at once | %zu (cores: %u) |\n", most_children.load(),
              std::thread::hardware_concurrency());
  std::printf("| all senders done | %.1f s |\n", sent_s);
  std::printf("| all jobs in (or settled) | %.1f s |\n", all_in_s);
  agent->kill_and_reap();
  return 0;
}
