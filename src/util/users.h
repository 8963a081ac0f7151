// The password database, read in one place: who a uid or a name is, the home
// folder, and whom pkexec runs us for.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace util {

struct UserEntry {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

std::optional<UserEntry> user_by_uid(uid_t uid);
std::optional<UserEntry> user_by_name(const std::string& name);

// $HOME, else the password database's home of the real user, else "/".
std::filesystem::path home_folder();

// PKEXEC_UID as pkexec sets it: the uid of the user who asked for the
// elevated child; nothing when unset, empty or not a plain number.
std::optional<uid_t> pkexec_uid();

}  // namespace util
