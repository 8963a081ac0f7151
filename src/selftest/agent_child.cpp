/*
 * Starts the self-test's agent child only after two waits: an exclusive abstract-socket lock keyed
 * on the first port, then every given port no longer listening. The lock is built in the
 * initializer list, so it is held before the ports are checked and before the child is spawned.
 */
#include "selftest/agent_child.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "selftest/harness.h"
#include "selftest/net_probes.h"
#include "util/result.h"

namespace selftest {

namespace {

// Binding a name in the abstract namespace succeeds for one socket at a
// time; no file is left behind and a crashed run frees it at once.
util::UniqueFd bind_abstract(const std::string& name) {
  util::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path[0] stays zero, which marks the abstract namespace. The name is cut to fit after it,
  // and the length passed counts only the bytes used, because abstract names are not
  // NUL-terminated.
  const size_t n = std::min(name.size(), sizeof a.sun_path - 1);
  std::memcpy(a.sun_path + 1, name.data(), n);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0)
    fd.reset();
  return fd;
}

}  // namespace

AgentPortsLock::AgentPortsLock(uint16_t first_port, std::chrono::milliseconds deadline) {
  // The first port is part of the name, so runs with different first ports do not block each
  // other.
  const std::string name = "quorvel-pdf selftest agent ports " + std::to_string(first_port);
  const auto end = std::chrono::steady_clock::now() + deadline;
  // One bind is always tried. After that it retries every 250 ms until the deadline, leaving fd_
  // empty if none succeeds.
  while (!(fd_ = bind_abstract(name)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

AgentChild::AgentChild(const std::filesystem::path& exe, const std::vector<uint16_t>& ports,
                       std::chrono::milliseconds lock_deadline,
                       std::chrono::milliseconds free_deadline)
    : lock_(ports.empty() ? 0 : ports.front(), lock_deadline) {
  if (!lock_.held()) throw SelftestAbort("另一個自測一直占用收件程式的埠");
  // The other run's agent closes its listeners as it is killed; give the
  // kernel a moment.
  const auto end = std::chrono::steady_clock::now() + free_deadline;
  for (;;) {
    const auto sockets = list_listening_tcp();
    uint16_t taken = 0;
    for (uint16_t port : ports)
      if (listens(sockets, port)) taken = port;
    if (!taken) break;
    if (std::chrono::steady_clock::now() >= end)
      throw SelftestAbort("埠 " + std::to_string(taken) + " 已被別的程式使用，無法測收件程式");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  platform::SpawnOptions o;
  o.argv = {exe.string(), "--agent"};
  o.new_process_group = true;  // its quick-save children go with it
  o.die_with_parent = true;
  auto started = platform::spawn(o);
  if (!started.ok()) throw SelftestAbort("無法啟動收件程式：" + started.error().text);
  child_ = std::move(started.value());
}

void AgentChild::wait_listening(uint16_t port, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Checked first, so a dead agent fails at once instead of waiting out the deadline.
    if (child_.poll()) throw SelftestAbort("收件程式意外結束");
    if (listens(list_listening_tcp(), port)) return;
    if (std::chrono::steady_clock::now() >= end)
      throw SelftestAbort("收件程式沒有在埠 " + std::to_string(port) + " 收件");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace selftest
