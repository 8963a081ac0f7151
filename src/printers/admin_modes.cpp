#include "printers/admin_modes.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "printers/virtual_printers.h"
#include "util/result_file.h"
#include "util/users.h"

namespace printers {
namespace {

namespace fs = std::filesystem;

struct Identity {
  uid_t uid;
  gid_t gid;
};

// Under pkexec we run as root for someone else: PKEXEC_UID names them.
std::optional<Identity> pkexec_caller() {
  if (geteuid() != 0) return std::nullopt;
  const auto uid = util::pkexec_uid();
  if (!uid) return std::nullopt;
  const auto user = util::user_by_uid(*uid);
  if (!user) return std::nullopt;
  return Identity{user->uid, user->gid};
}

// The result path comes from an unprivileged caller. As root for someone
// else, the file is created with that user's file-system identity, in a
// folder that user owns, so the path cannot make root create or overwrite
// anything the user could not.
void write_result(const std::string& path, const std::string& text) {
  const auto caller = pkexec_caller();
  if (!caller) {
    (void)util::write_result_file_new(path, text);
    return;
  }
  const fs::path p(path);
  struct stat st {};
  if (!p.is_absolute() || lstat(p.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != caller->uid) {
    std::fputs("Quorvel PDF: the result file's folder does not belong to the caller\n", stderr);
    return;
  }
  setfsgid(caller->gid);
  setfsuid(caller->uid);
  (void)util::write_result_file_new(p, text);
  setfsuid(0);
  setfsgid(0);
}

std::vector<std::string> printer_args(const std::vector<std::string>& args) {
  if (args.size() <= 2) return {};
  return {args.begin() + 2, args.end()};
}

}  // namespace

int report_admin_result(const util::Status& result, const std::vector<std::string>& args) {
  if (result.ok()) return 0;
  // The log belongs to the user's data folder, which the elevated child
  // leaves alone; stderr reaches the caller or the journal instead.
  std::fprintf(stderr, "Quorvel PDF: %s %s\n", result.error().text.c_str(),
               result.error().detail.c_str());
  if (args.size() >= 2) write_result(args[1], result.error().text);
  return 1;
}

int run_admin_install(const std::vector<std::string>& args) {
  const auto rest = printer_args(args);
  const auto sets = collect_quick_printer_args(rest);
  const auto off = collect_off_port_args(rest);
  util::Status result = validate_set_rows(sets);
  if (result.ok()) result = install_virtual_printers(sets, off);
  return report_admin_result(result, args);
}

int run_admin_remove(const std::vector<std::string>& args) {
  return report_admin_result(remove_all_virtual_printers(), args);
}

}  // namespace printers
