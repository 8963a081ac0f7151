/*
 * Runs outside programs for tests through platform::run with a time-out. It maps the result to a
 * single exit code: the program's code, 128 plus the signal that ended it, 124 for a time-out, or
 * -1 when it did not start. The overload taking env and command_output both funnel into the
 * CommandOptions form.
 */
#include "support/commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "util/result.h"

namespace testsupport {

namespace {

constexpr int kTimedOutCode = 124;

bool is_tesseract(const std::string& program) {
  // Compares only the file name, so both "tesseract" and "/usr/bin/tesseract" match.
  return std::filesystem::path(program).filename() == "tesseract";
}

}  // namespace

int run_command(const std::vector<std::string>& argv, std::string* out,
                const CommandOptions& options) {
  platform::SpawnOptions o;
  o.argv = argv;
  o.env_set = options.env;
  o.cwd = options.cwd;
  // Its own group, so a time-out also ends what the tool started.
  o.new_process_group = true;
  o.stdout_mode = out ? platform::Stdio::kPipe : platform::Stdio::kNull;
  o.stderr_mode = platform::Stdio::kInherit;
  // A caller's own OMP_THREAD_LIMIT is kept; the limit of 1 is added only when none was given.
  const bool thread_limit_given = std::any_of(
      o.env_set.begin(), o.env_set.end(), [](auto& kv) { return kv.first == "OMP_THREAD_LIMIT"; });
  if (!argv.empty() && is_tesseract(argv.front()) && !thread_limit_given)
    o.env_set.emplace_back("OMP_THREAD_LIMIT", "1");
  auto r = platform::run(o, {}, options.timeout);
  if (!r) return -1;
  // Stdout is copied before the time-out check, so a killed run still hands back what it printed.
  if (out) *out = r->out;
  if (r->status.timed_out) {
    ADD_FAILURE() << argv.front() << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()
                  << " s and was killed";
    return kTimedOutCode;
  }
  // For example, a process ended by signal 9 gives 137.
  return r->status.exited ? r->status.code : 128 + r->status.signal;
}

int run_command(const std::vector<std::string>& argv, std::string* out,
                const std::vector<std::pair<std::string, std::string>>& env) {
  // The options keep the default time-out and no working folder.
  CommandOptions options;
  options.env = env;
  return run_command(argv, out, options);
}

std::string command_output(const std::vector<std::string>& argv, int* rc) {
  std::string out;
  // The output is returned whatever the exit code, so callers that care must pass `rc`.
  const int code = run_command(argv, &out);
  if (rc) *rc = code;
  return out;
}

}  // namespace testsupport
