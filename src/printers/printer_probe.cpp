/*
 * Runs the window's printer probe and the elevated child that installs or removes the virtual
 * printers. evaluate_printers splits one listing into our own-port printers and the rest, and
 * checks that every base printer not turned off in base_off is present. printer_status_thread
 * gathers the listing, the default queue and the config, and passes the evaluated result to the
 * sink's callbacks. elevation_thread builds the child's arguments with elevated_args and runs them
 * through run_elevated or a given elevator. It then replies with the exit code and the message
 * read from the result file.
 */
#include "printers/printer_probe.h"

#include <grp.h>
#include <unistd.h>

#include <thread>

#include "config/app_config.h"
#include "platform/cups.h"
#include "platform/process.h"
#include "printers/virtual_printers.h"
#include "util/data_folder.h"
#include "util/result.h"
#include "util/result_file.h"

namespace printers {
namespace {

bool in_cups_admin_group() {
  group gr{};
  group* found = nullptr;
  char buf[8192];
  // A missing lpadmin group, or a failed lookup, counts as not being an administrator.
  if (getgrnam_r("lpadmin", &gr, buf, sizeof buf, &found) != 0 || !found) return false;
  if (getegid() == found->gr_gid) return true;
  gid_t groups[256];
  // getgroups returns -1 on error, including when there are more than 256 groups; the loop is then
  // skipped and only the effective gid counts.
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == found->gr_gid) return true;
  return false;
}

}  // namespace

ProbeReport evaluate_printers(const std::vector<InstalledPrinter>& printers,
                              const std::string& default_display,
                              const std::vector<uint16_t>& base_off) {
  ProbeReport r;
  r.list.default_printer = default_display;
  for (const auto& p : printers) {
    if (is_own_port(p.port_name)) {
      r.quick.emplace_back(p.name, p.port_name);
      r.state.any_own_printer = true;
    } else {
      r.list.names.push_back(p.name);
    }
  }
  // ready needs at least one own-port printer, and every enabled base printer matched by both name
  // and port name.
  bool ready = r.state.any_own_printer;
  for (const auto& b : kBasePrinterTable) {
    bool off = false;
    // A base printer whose port is listed in base_off is not required.
    for (uint16_t p : base_off) off |= (p == b.port);
    if (off) continue;
    bool present = false;
    for (const auto& p : printers) present |= (p.name == b.name && p.port_name == b.port_name);
    ready &= present;
  }
  r.state.ready = ready;
  return r;
}

void printer_status_thread(ProbeSink sink) {
  const auto printers = list_local_printers();
  std::string default_display;
  const std::string default_queue = platform::default_cups_queue();
  if (!default_queue.empty()) {
    default_display = default_queue;
    // The default is shown by the printer name of a listed printer on that queue, otherwise by the
    // queue name itself.
    for (const auto& p : printers)
      if (p.queue == default_queue) default_display = p.name;
  }
  const auto base_off = config::load_config().base_off;
  ProbeReport r = evaluate_printers(printers, default_display, base_off);
  if (sink.printer_list) sink.printer_list(std::move(r.list));
  if (sink.printer_state) sink.printer_state(r.state);
  if (sink.quick_save_printers) sink.quick_save_printers(std::move(r.quick));
  if (sink.repaint) sink.repaint();
}

std::vector<std::string> elevated_args(const config::ElevationRequest& request,
                                       const std::filesystem::path& result_path) {
  // The mode comes first and the result path second, where the child reads it as args[1]; extra
  // arguments are added only for an install.
  std::vector<std::string> args = {request.install ? "--admin-install" : "--admin-remove",
                                   result_path.string()};
  if (request.install)
    args.insert(args.end(), request.extra_args.begin(), request.extra_args.end());
  return args;
}

std::optional<uint32_t> run_elevated(const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout,
                                     const std::filesystem::path& given_exe) {
  const auto exe = given_exe.empty() ? platform::own_executable_path() : given_exe;
  if (exe.empty()) return std::nullopt;
  platform::SpawnOptions o;
  // Root and lpadmin members start the child themselves; others put pkexec first, with our
  // executable as its first argument.
  const bool direct = geteuid() == 0 || in_cups_admin_group();
  if (!direct) {
    auto pkexec = platform::find_program("pkexec");
    if (!pkexec) return std::nullopt;
    o.argv.push_back(pkexec->string());
  }
  o.argv.push_back(exe.string());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stderr_mode = platform::Stdio::kInherit;
  auto child = platform::spawn(o);
  if (!child) return std::nullopt;
  platform::Child c = std::move(child.value());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<platform::ExitStatus> st;
  while (!(st = c.poll())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Left running (a root child under pkexec cannot be stopped by us);
      // a detached waiter reaps it when it ends.
      std::thread([c = std::move(c)]() mutable { c.wait(); }).detach();
      return kStillRunning;
    }
    // Polls every 50 ms until the child ends or the deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A child ended by a signal is reported as exit code 1.
  if (!st->exited) return 1;
  // Only through pkexec do 126 and 127 mean declined or failed, and they are reported as no code.
  if (!direct && (st->code == 126 || st->code == 127)) return std::nullopt;
  return static_cast<uint32_t>(st->code);
}

void elevation_thread(config::ElevationRequest request, const Elevator& elevator) {
  const auto result_path = util::new_work_file_path("txt");
  const auto code = elevator ? elevator(elevated_args(request, result_path), kElevationTimeout)
                             : run_elevated(elevated_args(request, result_path), kElevationTimeout);
  config::SetupResult r;
  r.message = util::read_elevated_result(result_path);
  // Without pkexec nobody was asked: say so rather than "declined".
  if (!code && !elevator && r.message.empty() && geteuid() != 0 && !in_cups_admin_group() &&
      !platform::find_program("pkexec")) {
    r.message = kNoPkexecText;
  }
  // The result file is removed once it has been read, whatever the outcome.
  util::discard_result_file(result_path);
  r.exit_code = code;
  r.install = request.install;
  if (request.reply) request.reply(std::move(r));
  if (request.repaint) request.repaint();
}

}  // namespace printers
