/*
 * Looks up password-database entries through the reentrant getpwuid_r and getpwnam_r calls, both
 * going through one shared helper. Also derives the home folder and the pkexec uid from the
 * environment, with the database as a fallback.
 */
#include "util/users.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/env.h"

namespace util {

namespace {

template <typename Lookup>
std::optional<UserEntry> look_up(Lookup lookup) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report -1 or a small size, so the buffer is never smaller than 16384 bytes.
  std::vector<char> buf(size > 16384 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A lookup error and a user that does not exist both give nullopt.
  if (lookup(&pw, buf, &found) != 0 || found == nullptr) return std::nullopt;
  UserEntry entry;
  entry.uid = found->pw_uid;
  entry.gid = found->pw_gid;
  if (found->pw_name) entry.name = found->pw_name;
  if (found->pw_dir) entry.home = found->pw_dir;
  return entry;
}

}  // namespace

std::optional<UserEntry> user_by_uid(uid_t uid) {
  return look_up([uid](passwd* pw, std::vector<char>& buf, passwd** found) {
    return getpwuid_r(uid, pw, buf.data(), buf.size(), found);
  });
}

std::optional<UserEntry> user_by_name(const std::string& name) {
  return look_up([&name](passwd* pw, std::vector<char>& buf, passwd** found) {
    return getpwnam_r(name.c_str(), pw, buf.data(), buf.size(), found);
  });
}

std::filesystem::path home_folder() {
  const auto& e = env();
  if (e.home && !e.home->empty()) return *e.home;
  if (auto me = user_by_uid(getuid()); me && !me->home.empty()) return me->home;
  return "/";
}

std::optional<uid_t> pkexec_uid() {
  const auto& pk = env().pkexec_uid;
  if (!pk || pk->empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(pk->c_str(), &end, 10);
  // The whole value must parse as a number: "1000x" leaves end at 'x' and is refused.
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<uid_t>(v);
}

}  // namespace util
