// A printed job quick-saved, end to end, through a private CUPS scheduler
// (needs root, as cupsd does): `lp` of a one-page PDF on the quick-save
// printer that --admin-install makes, received by a real agent on shifted
// ports, until the saved PDF stands in the save folder and until the agent
// has posted its "saved" notice. Next to it a raw
// queue into a socket sink (the floor: what CUPS itself costs) and, when
// Debian's printer-driver-cups-pdf is installed, a cups-pdf queue (the
// tool a user would pick). Then the --quick child alone, as the agent
// starts it, next to `cp` of the same file, and the executable's start-up
// alone (--quick without its arguments ends at once), the child's floor. Medians of
// QUORVEL_BENCH_RUNS (default 20), interleaved.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "config/app_config.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/ports.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"
#include "util/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

bool can_connect(uint16_t port) {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The finished files in a folder (hidden temporaries are not finished).
std::set<fs::path> finished_pdfs(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] != '.' && e.path().extension() == ".pdf") out.insert(e.path());
  }
  return out;
}

bool folder_empty(const fs::path& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) || ec;
}

// Waits for a new finished PDF in dir; returns it (empty on time-out).
fs::path wait_for_new_pdf(const fs::path& dir, const std::set<fs::path>& before,
                          std::chrono::milliseconds limit) {
  const auto end = bench::Clock::now() + limit;
  while (bench::Clock::now() < end) {
    for (const auto& p : finished_pdfs(dir))
      if (!before.count(p)) return p;
    std::this_thread::sleep_for(1ms);
  }
  return {};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void lp(const testsupport::PrivateCupsd& cupsd, const std::string& queue, const fs::path& pdf) {
  std::string out;
  if (cupsd.tool({"lp", "-d", queue, pdf.string()}, &out) != 0) fail("lp failed: " + out);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct QuickTimes {
  double saved = 0;    // the saved file stands in the folder
  double noticed = 0;  // the agent has posted its "saved" notice (the log has it)
};

// lp on the quick-save printer until the saved file stands and the agent
// has told the user; the child then finishes (job file gone) before the
// next run.
QuickTimes quick_saved_once(const testsupport::PrivateCupsd& cupsd, const fs::path& pdf,
                            const fs::path& saved, const fs::path& inbox, const fs::path& log) {
  const std::string notice = "已存成 PDF";
  const size_t notices = count_of(testsupport::read_file(log), notice);
  const auto before = finished_pdfs(saved);
  const auto start = bench::Clock::now();
  auto since = [&] { return std::chrono::duration<double>(bench::Clock::now() - start).count(); };
  lp(cupsd, "Quorvel_PDF-快存", pdf);
  const fs::path got = wait_for_new_pdf(saved, before, 30s);
  QuickTimes t;
  t.saved = since();
  if (got.empty())
    fail("no quick-saved file\n" + testsupport::read_file(log) +
         testsupport::read_file(cupsd.error_log()));
  const auto end = bench::Clock::now() + 10s;
  while (count_of(testsupport::read_file(log), notice) == notices && bench::Clock::now() < end)
    std::this_thread::sleep_for(1ms);
  t.noticed = since();
  while (!folder_empty(inbox) && bench::Clock::now() < end) std::this_thread::sleep_for(1ms);
  std::error_code ec;
  fs::remove(got, ec);
  return t;
}

double raw_once(const testsupport::PrivateCupsd& cupsd, testsupport::SocketSink& sink,
                const fs::path& pdf) {
  return bench::seconds_of([&] {
    lp(cupsd, "Raw", pdf);
    if (!sink.next(30000)) fail("nothing arrived at the raw queue's socket");
  });
}

double cups_pdf_once(const testsupport::PrivateCupsd& cupsd, const fs::path& pdf,
                     const fs::path& out_dir) {
  const auto before = finished_pdfs(out_dir);
  const auto start = bench::Clock::now();
  lp(cupsd, "CupsPdf", pdf);
  const fs::path got = wait_for_new_pdf(out_dir, before, 30s);
  const double s = std::chrono::duration<double>(bench::Clock::now() - start).count();
  if (got.empty()) fail("cups-pdf wrote nothing\n" + testsupport::read_file(cupsd.error_log()));
  // Written in place: wait until it is whole before taking it away.
  const auto end = bench::Clock::now() + 10s;
  while (bench::Clock::now() < end &&
         testsupport::read_file(got).find("%%EOF") == std::string::npos)
    std::this_thread::sleep_for(1ms);
  std::error_code ec;
  fs::remove(got, ec);
  return s;
}

// cups-pdf writes into the job owner's "PDF" folder (the Debian default
// "Out ${HOME}/PDF"); empty when the driver is missing.
fs::path add_cups_pdf_queue(const testsupport::PrivateCupsd& cupsd) {
  const fs::path backend = "/usr/lib/cups/backend/cups-pdf";
  const fs::path ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";
  if (!fs::exists(backend) || !fs::exists(ppd)) return {};
  std::string out;
  if (cupsd.tool({"lpadmin", "-p", "CupsPdf", "-E", "-v", "cups-pdf:/", "-P", ppd.string()},
                 &out) != 0)
    fail("cups-pdf queue: " + out);
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/root") / "PDF";
}

}  // namespace

int main() {
  const int runs =
      std::getenv("QUORVEL_BENCH_RUNS") ? std::atoi(std::getenv("QUORVEL_BENCH_RUNS")) : 20;
  const fs::path dir = bench::make_bench_dir("quorvel-quick-bench");
  const fs::path home = dir / "home";
  testsupport::PrivateCupsd cupsd;
  if (!cupsd.available()) fail("no private cupsd: " + cupsd.why_not());

  const fs::path saved = dir / "saved";
  fs::create_directories(saved);
  config::AppConfig cfg = config::load_config();
  cfg.dir = saved.string();
  config::save_config(cfg);

  const fs::path pdf = dir / "one.pdf";
  testsupport::write_file(pdf, util::write_test_pdf(util::numbered_test_pages(1, 595, 842)));
  // cupsd's filters and backends run as "lp": the document must be readable.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::group_exec);

  const std::string exe = testsupport::exe_path().string();
  if (testsupport::run_command({exe, "--admin-install", (dir / "install.txt").string()}) != 0)
    fail("--admin-install failed: " + testsupport::read_file(dir / "install.txt"));
  const uint16_t base = testsupport::free_port_block(2);
  if (!base) fail("no free ports");
  std::string out;
  if (cupsd.tool({"lpadmin", "-p", "Quorvel_PDF-快存", "-v",
                  "socket://127.0.0.1:" + std::to_string(base + 1)},
                 &out) != 0)
    fail("lpadmin: " + out);

  platform::SpawnOptions o;
  o.argv = {exe, "--agent"};
  o.env_set = {{"ZEDID_NOUI", ""}, {"ZEDID_PORT", std::to_string(base)}};
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  o.new_process_group = true;
  o.die_with_parent = true;
  auto agent = platform::spawn(o);
  if (!agent) fail("agent did not start");
  for (int i = 0; i < 3000 && !can_connect(static_cast<uint16_t>(base + 1)); ++i)
    std::this_thread::sleep_for(10ms);

  testsupport::SocketSink raw_sink;
  if (cupsd.tool({"lpadmin", "-p", "Raw", "-E", "-v", raw_sink.device_uri(), "-m", "raw"}, &out) !=
      0)
    fail("raw queue: " + out);
  const fs::path cups_pdf_dir = add_cups_pdf_queue(cupsd);

  const fs::path inbox = home / "inbox";
  const fs::path log = home / "log.txt";
  // First runs warm the caches and write the components.
  quick_saved_once(cupsd, pdf, saved, inbox, log);
  raw_once(cupsd, raw_sink, pdf);
  if (!cups_pdf_dir.empty()) cups_pdf_once(cupsd, pdf, cups_pdf_dir);

  std::vector<double> quick, noticed, raw, peer;
  for (int i = 0; i < runs; ++i) {
    const QuickTimes t = quick_saved_once(cupsd, pdf, saved, inbox, log);
    quick.push_back(t.saved);
    noticed.push_back(t.noticed);
    raw.push_back(raw_once(cupsd, raw_sink, pdf));
    if (!cups_pdf_dir.empty()) peer.push_back(cups_pdf_once(cupsd, pdf, cups_pdf_dir));
  }
  bench::print_row("lp -> quick-saved PDF, 1 page", median(quick), "raw queue floor", median(raw));
  if (!cups_pdf_dir.empty())
    bench::print_row("lp -> quick-saved PDF, 1 page", median(quick), "cups-pdf", median(peer));
  else
    std::printf("| cups-pdf | not installed (printer-driver-cups-pdf) | | |\n");
  bench::print_row("lp -> the agent's saved notice", median(noticed), "raw queue floor",
                   median(raw));
  agent->kill_and_reap();

  // The child alone, as the agent starts it: the claimed job in the inbox,
  // a result file in work, default options.
  fs::create_directories(inbox);
  fs::create_directories(home / "work");
  const fs::path job = inbox / "bench.quick";
  const fs::path result = home / "work" / "bench.txt";
  const fs::path copy = dir / "copy.pdf";
  auto child_once = [&] {
    fs::copy_file(pdf, job, fs::copy_options::overwrite_existing);
    const auto before = finished_pdfs(saved);
    const double s = bench::run_tool({exe, "--quick", job.string(), result.string()});
    for (const auto& p : finished_pdfs(saved))
      if (!before.count(p)) fs::remove(p);
    if (testsupport::read_file(result).rfind("OK", 0) != 0)
      fail("--quick failed: " + testsupport::read_file(result));
    return s;
  };
  auto cp_once = [&] { return bench::run_tool({"cp", pdf.string(), copy.string()}); };
  child_once();
  auto [child, cp] = bench::median_pair(runs, child_once, cp_once);
  bench::print_row("quick-save child, 1-page job", child, "cp", cp);
  auto start_up_once = [&] {
    platform::SpawnOptions so;
    so.argv = {exe, "--quick"};
    return bench::seconds_of([&] {
      auto r = platform::run(so);
      if (!r || !r->status.exited || r->status.code != 2) fail("--quick alone did not end with 2");
    });
  };
  auto [start_up, none] = bench::median_pair(runs, start_up_once, {});
  (void)none;
  bench::print_row("quick-save child, start-up alone", start_up, "(the child's floor)", 0);

  fs::remove_all(dir);
  return 0;
}
