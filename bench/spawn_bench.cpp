// The cost of starting a child (/bin/true, run to its end) from a process
// holding a large resident heap, as the window does while it saves: our
// spawn next to a plain fork + exec from the same process, medians of 30,
// with no heap and with QUORVEL_BENCH_HEAP_MB (default 500) touched.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "util/result.h"

namespace {

double spawn_once() {
  return bench::seconds_of([] {
    platform::SpawnOptions o;
    o.argv = {"/bin/true"};
    auto r = platform::run(o);
    if (!r || !r->status.exited || r->status.code != 0) std::exit(1);
  });
}

double fork_exec_once() {
  return bench::seconds_of([] {
    pid_t pid = fork();
    if (pid == 0) {
      char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || st != 0) std::exit(1);
  });
}

void compare(const std::string& label) {
  auto [ours, peer] = bench::median_pair(30, spawn_once, fork_exec_once);
  std::printf("| start /bin/true, %s | %.3f ms | fork + exec %.3f ms | %.2f× |\n", label.c_str(),
              ours * 1e3, peer * 1e3, ours / peer);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const bench::fs::path dir = bench::make_bench_dir("quorvel-spawn-bench");
  compare("no heap");
  const size_t mb = bench::heap_mb_from_env(500);
  const std::vector<char> heap = bench::resident_heap(mb);
  compare(std::to_string(mb) + " MB resident");
  bench::fs::remove_all(dir);
  return 0;
}
