#include "agent/agent_modes.h"

#include "util/result_file.h"

namespace agent {

int run_quick_child(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  util::write_result_file(args[1], util::result_error_text("快存功能尚未完成"));
  return 1;
}

}  // namespace agent
