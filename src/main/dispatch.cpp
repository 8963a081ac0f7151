/*
 * Turns the argument list into exactly one handler call. The first word picks the mode. The option
 * modes get only the words after it, while the admin and window modes get the whole list.
 * real_handlers fills the struct with each module's entry point.
 */
#include "main/dispatch.h"

#include "agent/agent_modes.h"
#include "main/window_mode.h"
#include "office/convert_child.h"
#include "printers/admin_modes.h"
#include "selftest/selftest.h"

namespace mainentry {

int dispatch(const Args& args, const ModeHandlers& h) {
  if (args.empty()) return h.window(args);
  const std::string& mode = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (mode == "--agent") {
    h.agent();
    return 0;
  }
  if (mode == "--quick") return h.quick(rest);
  if (mode == "--watchone") return h.watchone(rest);
  if (mode == "--convert") return h.convert(rest);
  // Any nonzero self-test result exits with 1; for example, a result of 3 gives exit code 1.
  if (mode == "--selftest") return h.selftest(rest) == 0 ? 0 : 1;
  if (mode == "--admin-install") return h.admin_install(args);
  if (mode == "--admin-remove") return h.admin_remove(args);
  return h.window(args);
}

ModeHandlers real_handlers() {
  ModeHandlers h;
  h.agent = [] { agent::run_agent(); };
  h.quick = agent::run_quick_child;
  h.watchone = agent::run_watchone_child;
  h.convert = office::run_convert_child;
  h.selftest = selftest::run_selftest;
  h.admin_install = printers::run_admin_install;
  h.admin_remove = printers::run_admin_remove;
  h.window = run_window_mode;
  return h;
}

}  // namespace mainentry
