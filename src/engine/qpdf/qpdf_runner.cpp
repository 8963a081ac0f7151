#include "engine/qpdf/qpdf_runner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/saving/save_set.h"
#include "pdfium/components.h"
#include "platform/process.h"
#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace engine {
namespace {

using util::make_error;

constexpr std::string_view kQpdfNamePrefix = "qpdf: ";

// Standard error is only read for its first line; keep enough for the log.
constexpr size_t kMaxStderrBytes = 64 << 10;
// The structure JSON of a large document can run to many megabytes.
constexpr size_t kMaxStdoutBytes = size_t{2} << 30;

std::mutex g_program_mutex;
std::optional<fs::path> g_test_program;
std::map<std::string, bool> g_known_options;  // under g_program_mutex

struct QpdfProgram {
  fs::path path;
  std::optional<fs::path> library_dir;  // the components folder, for libqpdf
};

util::Result<QpdfProgram> locate_qpdf() {
  {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    if (g_test_program) return QpdfProgram{*g_test_program, std::nullopt};
  }
  const auto& folder = pdfium::extract_embedded_components();
  if (!folder) return folder.error();
  // The loader does not look beside a program for its libraries.
  return QpdfProgram{folder.value() / pdfium::kQpdfFileName, folder.value()};
}

bool has_line_break(const std::string& s) {
  // A NUL would cut the argument silently on qpdf's side: refuse it as well.
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos;
}

std::string remove_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.erase(at, secret.size());
  }
  return text;
}

struct RunRequest {
  const std::vector<std::string>& args;
  bool capture = false;
  std::vector<int> inherit_fds;
  std::vector<std::string> secrets;
};

util::Result<QpdfRun> run(const RunRequest& request) {
  // The save this run works for was stopped: no run starts again (a stage
  // whose qpdf the exit ended would otherwise try another way).
  if (output_stopped(current_save())) return save_stopped_error();
  for (const auto& a : request.args)
    if (has_line_break(a)) return make_error(kLineBreakText);
  auto program = locate_qpdf();
  if (!program) return program.error();
  // A child that exits before reading its arguments must not take us down
  // with SIGPIPE; every mode ignores it already, this covers other callers.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, platform::ignore_sigpipe);

  platform::SpawnOptions options;
  options.argv = {program->path.string(), "@-"};
  if (program->library_dir)
    options.env_set.push_back({"LD_LIBRARY_PATH", program->library_dir->string()});
  options.inherit_fds = request.inherit_fds;
  options.stdin_mode = platform::Stdio::kPipe;
  options.stdout_mode = request.capture ? platform::Stdio::kPipe : platform::Stdio::kNull;
  options.stderr_mode = platform::Stdio::kPipe;
  // qpdf never outlives the process that waits for it (a crashed save).
  options.die_with_parent = true;
  // A window that exits gives up the work in hand: its qpdf runs end then.
  options.ended_at_exit = true;

  std::string input;
  for (const auto& a : request.args) {
    input += a;
    input += '\n';
  }
  // A child that exits before reading all of this gets EPIPE on our side
  // (SIGPIPE is ignored process-wide); the write is then dropped, as the
  // exit code tells what happened.
  auto ran = platform::run(std::move(options), input, std::nullopt,
                           request.capture ? kMaxStdoutBytes : kMaxStderrBytes);
  if (!ran) {
    std::string why = ran.error().detail.empty() ? ran.error().text : ran.error().detail;
    return make_error(util::ErrorKind::kNotStarted, std::string(kQpdfStartPrefix) + why);
  }
  const platform::ExitStatus& status = ran->status;
  if (status.exited && (status.code == 0 || status.code == 3)) {
    QpdfRun done;
    done.out = util::lossy_utf8(ran->out);
    done.warned = status.code == 3;
    if (done.warned) done.warnings = remove_secrets(util::lossy_utf8(ran->err), request.secrets);
    return done;
  }
  if (!status.exited && status.signal == 0) return make_error(util::os_error_text(ECHILD));
  std::string err =
      ran->err.size() > kMaxStderrBytes ? ran->err.substr(0, kMaxStderrBytes) : ran->err;
  std::string detail = remove_secrets(util::lossy_utf8(err), request.secrets);
  if (!status.exited) detail += " (signal " + std::to_string(status.signal) + ")";
  // A killed qpdf, or one that ended without a word, leaves no reason in its
  // standard error: the user is told how it ended instead of nothing.
  std::string text = qpdf_failure_text(err, request.secrets);
  if (!status.exited || text == kQpdfFailedPrefix)
    text = kQpdfFailedPrefix + qpdf_end_text(status.exited, status.code, status.signal);
  return make_error(text, detail);
}

}  // namespace

void keep_qpdf_warnings(const QpdfRun& run, std::vector<std::string>* into) {
  if (into && run.warned && !run.warnings.empty()) into->push_back(run.warnings);
}

std::string path_to_qpdf_arg(const fs::path& path) {
  // A relative name that begins with "-" would be read as an option.
  if (!path.native().empty() && path.native()[0] == '-') return "./" + path.native();
  return path.native();
}

std::string qpdf_failure_text(const std::string& stderr_text,
                              const std::vector<std::string>& secrets) {
  const std::string text = util::lossy_utf8(stderr_text);
  // qpdf reports what it repaired before what stopped it: the reason is the
  // first line that is not a warning, else the first line that is not blank.
  std::string first_line, reason;
  for (size_t start = 0; start <= text.size() && reason.empty();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string scrubbed = remove_secrets(text.substr(start, end - start), secrets);
    std::string line(util::trim_white_space(scrubbed));
    start = end + 1;
    // The program's own name in front of a message tells the user nothing.
    if (line.rfind(kQpdfNamePrefix, 0) == 0) {
      const std::string rest = line.substr(kQpdfNamePrefix.size());
      line = std::string(util::trim_white_space(rest));
    }
    if (line.empty()) continue;
    if (first_line.empty()) first_line = line;
    if (line.rfind("WARNING:", 0) != 0) reason = line;
  }
  if (reason.empty()) reason = first_line;
  // A C++ library's own text (qpdf passes on what an exception says) tells
  // the user nothing.
  static constexpr std::string_view kLibraryTexts[] = {
      "std::", "vector::", "basic_string", "map::at", "stoi", "stol", "stoul"};
  for (std::string_view library : kLibraryTexts)
    if (reason.rfind(library, 0) == 0 || reason.find("_M_") != std::string::npos)
      return std::string(kQpdfFailedPrefix) + kQpdfInternalText;
  return std::string(kQpdfFailedPrefix) + reason;
}

std::string qpdf_end_text(bool exited, int code, int signal) {
  if (exited) return "qpdf 結束碼 " + std::to_string(code) + "，沒有說明原因";
  const char* name = sigabbrev_np(signal);
  return "qpdf 被訊號 " + std::to_string(signal) +
         (name ? std::string("（SIG") + name + "）" : std::string()) + "結束";
}

util::Result<QpdfRun> run_qpdf(const std::vector<std::string>& args) {
  return run(RunRequest{args, false, {}, {}});
}

util::Result<QpdfRun> run_qpdf_capture(const std::vector<std::string>& args) {
  return run(RunRequest{args, true, {}, {}});
}

util::Result<QpdfRun> run_qpdf_job_capture(std::vector<std::string> args,
                                           const std::string& job_json,
                                           const std::vector<std::string>& secrets) {
  // An anonymous in-memory file that qpdf reads as /dev/fd/N.
  util::UniqueFd file(memfd_create("qpdf-job", MFD_CLOEXEC));
  if (!file || !util::write_all(file.get(), job_json))
    return make_error(util::os_error_text(errno));
  for (auto& a : args)
    if (a == kJobFileArgument) a = "--job-json-file=/dev/fd/" + std::to_string(file.get());
  return run(RunRequest{args, true, {file.get()}, secrets});
}

util::Result<QpdfRun> run_qpdf_job(std::vector<std::string> args, const std::string& job_json,
                                   const std::vector<std::string>& secrets) {
  auto r = run_qpdf_job_capture(std::move(args), job_json, secrets);
  if (r) r->out.clear();
  return r;
}

bool qpdf_knows_option(const std::string& option) {
  {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    auto it = g_known_options.find(option);
    if (it != g_known_options.end()) return it->second;
  }
  // Two first callers may both ask; they get the same answer.
  bool ok = run_qpdf_capture({"--help=" + option}).ok();
  std::lock_guard<std::mutex> lock(g_program_mutex);
  g_known_options[option] = ok;
  return ok;
}

void set_qpdf_program_for_tests(std::optional<fs::path> program) {
  std::lock_guard<std::mutex> lock(g_program_mutex);
  g_test_program = std::move(program);
  g_known_options.clear();
}

}  // namespace engine
