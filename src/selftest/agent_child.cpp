#include "selftest/agent_child.h"

#include <string>
#include <thread>

#include "selftest/harness.h"
#include "selftest/net_probes.h"

namespace selftest {

AgentChild::AgentChild(const std::filesystem::path& exe, const std::vector<uint16_t>& ports) {
  const auto sockets = list_listening_tcp();
  for (uint16_t port : ports)
    if (listens(sockets, port))
      throw SelftestAbort("埠 " + std::to_string(port) + " 已被別的程式使用，無法測收件程式");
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
    if (child_.poll()) throw SelftestAbort("收件程式意外結束");
    if (listens(list_listening_tcp(), port)) return;
    if (std::chrono::steady_clock::now() >= end)
      throw SelftestAbort("收件程式沒有在埠 " + std::to_string(port) + " 收件");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace selftest
