// Quorvel PDF: one executable, one mode per process.
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "platform/process.h"
#include "util/env.h"

int main(int argc, char** argv) {
  platform::ignore_sigpipe();
  util::reload_env();  // before any thread exists
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return mainentry::dispatch(args, mainentry::real_handlers());
}
