// The process environment, read once.
//
// Every ZEDID_* variable (and the few XDG/HOME values the program needs) is
// copied into one process-wide record before any thread starts. Threads read
// the record, never getenv: setenv and getenv racing is undefined behaviour.
// The self-test, which sets its own ZEDID_HOME, calls reload_env() right after
// setting it, before any case or thread runs.
#pragma once

#include <optional>
#include <string>

namespace util {

struct EnvRecord {
  std::optional<std::string> zedid_home;  // data folder override (may be empty)
  std::optional<std::string> zedid_noui;  // present: no tray, no window, no file manager
  std::optional<std::string> zedid_port;  // normal printer's port; the others shift with it
  std::optional<std::string> zedid_fake_office_fail;
  // Tests of a window that dies on a document: the process aborts once a
  // document whose name holds this text is noted in hand.
  std::optional<std::string> zedid_abort_in_hand;
  std::optional<std::string> zedid_keep;  // the self-test keeps its folder
  std::optional<std::string> home;
  std::optional<std::string> user;
  std::optional<std::string> tmpdir;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> path;
  // The locale the children inherit (LibreOffice needs a UTF-8 one).
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_ctype;
  std::optional<std::string> lang;
  std::optional<std::string> pkexec_uid;  // set by pkexec: who asked for the elevated child
  // Converter overrides for tests: a path, or empty for "not installed".
  std::optional<std::string> zedid_soffice;
  std::optional<std::string> zedid_browser;
};

// The record as last read. Reads the environment on first use.
const EnvRecord& env();

// Reads the environment again. Only while no other thread of ours runs.
void reload_env();

}  // namespace util
