/*
 * Copies a fixed set of environment variables into one function-local static record, built on the
 * first env() call and overwritten in place by reload_env().
 */
#include "util/env.h"

#include <cstdlib>

namespace util {
namespace {

// Keeps unset (nullopt) apart from set but empty ("").
std::optional<std::string> read(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

EnvRecord read_all() {
  EnvRecord r;
  r.zedid_home = read("ZEDID_HOME");
  r.zedid_noui = read("ZEDID_NOUI");
  r.zedid_port = read("ZEDID_PORT");
  r.zedid_fake_office_fail = read("ZEDID_FAKE_OFFICE_FAIL");
  r.zedid_abort_in_hand = read("ZEDID_ABORT_IN_HAND");
  r.zedid_keep = read("ZEDID_KEEP");
  r.home = read("HOME");
  r.user = read("USER");
  r.tmpdir = read("TMPDIR");
  r.xdg_data_home = read("XDG_DATA_HOME");
  r.xdg_config_home = read("XDG_CONFIG_HOME");
  r.xdg_runtime_dir = read("XDG_RUNTIME_DIR");
  r.path = read("PATH");
  r.lc_all = read("LC_ALL");
  r.lc_ctype = read("LC_CTYPE");
  r.lang = read("LANG");
  r.pkexec_uid = read("PKEXEC_UID");
  r.zedid_soffice = read("ZEDID_SOFFICE");
  r.zedid_browser = read("ZEDID_BROWSER");
  return r;
}

EnvRecord& record() {
  // The static is built once, thread-safely. Because reload assigns into the same object,
  // references taken from env() stay valid and then show the new values.
  static EnvRecord r = read_all();
  return r;
}

}  // namespace

const EnvRecord& env() { return record(); }

void reload_env() { record() = read_all(); }

}  // namespace util
