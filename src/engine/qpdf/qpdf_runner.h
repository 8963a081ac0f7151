// The one place that starts qpdf.
//
// All structural PDF work (page assembly, rotation, underlay, compression,
// encryption, the structure JSON) runs the qpdf tool as a child process. The
// child gets exactly one argument, "@-", and reads its real arguments from
// standard input, one per line, so nothing we pass shows in /proc/*/cmdline.
// Secrets (the open password) never travel there either: they go in a qpdf
// job-JSON file held in an anonymous in-memory file that only the child sees,
// as /dev/fd/N (qpdf seeks that file, so a pipe would not do).
//
// The program is the components folder's qpdf (pdfium/components.h), run
// with LD_LIBRARY_PATH pointing at that folder for its libqpdf; a failed
// components set-up is returned as it stands.
//
// Any thread may call these at the same time; each call starts and waits for
// its own child, without a time-out. The engine lock is never taken: qpdf
// works on files. Callers own every file named in the arguments. A process
// that exits ends the runs still going with platform::end_children_at_exit();
// they then fail as a killed qpdf does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace engine {

namespace fs = std::filesystem;

inline constexpr const char* kLineBreakText = "內容不能有換行";
inline constexpr const char* kQpdfFailedPrefix = "PDF 處理失敗：";
inline constexpr const char* kQpdfStartPrefix = "qpdf 無法啟動：";
// After kQpdfFailedPrefix, in place of a C++ library's text.
inline constexpr const char* kQpdfInternalText = "檔案內容無法處理";

// A path as a qpdf argument. Linux paths are bytes and go through unchanged,
// also when they are not valid UTF-8 (names in legacy encodings must still be
// found). A relative name beginning with "-" gets "./" in front, so qpdf
// never takes it for an option.
std::string path_to_qpdf_arg(const fs::path& path);

// What a qpdf run that succeeded leaves besides the files it wrote.
struct QpdfRun {
  std::string out;       // standard output: the capture forms only
  bool warned = false;   // exit code 3: qpdf repaired or doubted what it read
  std::string warnings;  // then its standard error, secrets cut out
};

// Runs qpdf; exit code 0 or 3 (success with warnings) is success. Its
// standard output is discarded.
util::Result<QpdfRun> run_qpdf(const std::vector<std::string>& args);

// The same, with standard output (invalid UTF-8 replaced by U+FFFD) in `out`.
util::Result<QpdfRun> run_qpdf_capture(const std::vector<std::string>& args);

// Runs qpdf with the arguments, where the one argument kJobFileArgument
// stands for a qpdf job-JSON file (the object that `qpdf --job-json-help`
// documents) holding job_json. That file lives in memory only and is seen by
// the child alone; every text in `secrets` is cut out of any message that
// comes back. This is how passwords reach qpdf: any text is valid in JSON,
// while on the argument list a leading "-" or "--" is taken as an option.
inline constexpr const char* kJobFileArgument = "--job-json-file=<job>";
util::Result<QpdfRun> run_qpdf_job(std::vector<std::string> args, const std::string& job_json,
                                   const std::vector<std::string>& secrets);

// The same, with standard output.
util::Result<QpdfRun> run_qpdf_job_capture(std::vector<std::string> args,
                                           const std::string& job_json,
                                           const std::vector<std::string>& secrets);

// A run's warnings added to `into` (when given), for the caller's log.
void keep_qpdf_warnings(const QpdfRun& run, std::vector<std::string>* into);

// Whether this qpdf knows an option (asked once per option and process with
// `--help=<option>`). Debian 12's qpdf 11.3 lacks `--jpeg-quality`.
bool qpdf_knows_option(const std::string& option);

// The failure text for qpdf's standard error: the first line that is not a
// "WARNING:" line (qpdf lists what it repaired before the error that stopped
// it), else the first line that is not blank (qpdf 11.3 begins usage errors
// with an empty line); trimmed, without the leading "qpdf: ", with every
// secret cut out; kQpdfInternalText in place of a C++ library's text
// ("vector::_M_range_check: …"). The whole text stays in the error's detail, for the log.
std::string qpdf_failure_text(const std::string& stderr_text,
                              const std::vector<std::string>& secrets = {});

// How a qpdf that gave no reason ended, for the failure text: "qpdf 被訊號 9
// （SIGKILL）結束" (killed), else "qpdf 結束碼 2，沒有說明原因".
std::string qpdf_end_text(bool exited, int code, int signal);

// Test seam: runs this program instead of the components' qpdf (nullopt
// restores the real one). Not for use while qpdf runs on other threads.
void set_qpdf_program_for_tests(std::optional<fs::path> program);

}  // namespace engine
