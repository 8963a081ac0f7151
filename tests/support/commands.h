// External programs run by tests (qpdf, pdfinfo, pdftotext, pdftoppm,
// tesseract, curl, xdotool, the built quorvel-pdf …): one way to run them,
// always with a deadline. A tool that hangs fails its test with a message
// naming it instead of stalling the suite until the CI time-out; tesseract
// always gets OMP_THREAD_LIMIT=1 (OpenMP threads spinning against a busy
// machine make it hundreds of times slower).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr std::chrono::milliseconds kCommandTimeout = std::chrono::minutes(5);

struct CommandOptions {
  // Not an aggregate: a braced list of variables stays the `env` overload's.
  CommandOptions() = default;
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds timeout = kCommandTimeout;
};

// Runs argv (no shell) with stderr passed through, collecting stdout into
// `out` when given. Its exit code, 128 + the signal that ended it, or -1 when
// it could not start; a run past the time-out is killed, counts as a test
// failure and returns 124 (as timeout(1) does).
int run_command(const std::vector<std::string>& argv, std::string* out,
                const CommandOptions& options);
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr,
                const std::vector<std::pair<std::string, std::string>>& env = {});

// What the command printed on stdout; its exit code into `rc` when given.
std::string command_output(const std::vector<std::string>& argv, int* rc = nullptr);

}  // namespace testsupport
