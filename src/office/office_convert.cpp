#include "office/office_convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <system_error>
#include <thread>

#include "office/libreoffice.h"
#include "office/office_discovery.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "util/data_folder.h"
#include "util/env.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/result_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/work_files.h"

namespace office {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;
constexpr auto kLeftoverPoll = 200ms;
constexpr auto kLeftoverGrace = 6s;
constexpr int kPowerPointPasswordLimitS = 40;

const char kNoLibreOfficeHint[] =
    "Office 可能沒啟用或試用已到期：可以用 Office 開檔按「列印」選「Quorvel PDF」，或安裝免費的 "
    "LibreOffice";

bool is_zombie(const std::string& pid) {
  auto stat = platform::read_file("/proc/" + pid + "/stat");
  if (!stat) return true;  // gone meanwhile
  size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

std::string process_name_of(const std::string& pid) {
  // A process that has ended but is not yet reaped runs no more.
  if (is_zombie(pid)) return {};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + pid + "/exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted))
      name.resize(name.size() - deleted.size());
    return name;
  }
  // Another user's process: its short name is all there is.
  auto comm = platform::read_file("/proc/" + pid + "/comm");
  if (!comm) return {};
  std::string name = *comm;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A sealed in-memory file holding the password, at offset 0.
util::UniqueFd password_memfd(const std::string& password) {
  util::UniqueFd fd(memfd_create("quorvel-docpw", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return fd;
  if (!util::write_all(fd.get(), password) || lseek(fd.get(), 0, SEEK_SET) != 0) return {};
  (void)fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// Waits (briefly) until no process of the killed group runs any more, so
// that what they held (LibreOffice's pipes) is theirs no longer.
void wait_for_group_end(pid_t group) {
  constexpr auto kGroupEndLimit = 2s;
  const auto end = std::chrono::steady_clock::now() + kGroupEndLimit;
  while (group_still_runs(group) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
}

// The Office outcome of step "Office mode": empty on success.
struct OfficeAttempt {
  bool ok = false;
  std::string message;
};

// A folder that goes, with what it holds, when the conversion ends.
struct NamedFolder {
  explicit NamedFolder(fs::path p) : path(std::move(p)) {}
  ~NamedFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  NamedFolder(const NamedFolder&) = delete;
  NamedFolder& operator=(const NamedFolder&) = delete;
  fs::path path;
};

OfficeAttempt run_office_child(const OfficeParentHooks& hooks, util::OfficeKind kind,
                               const fs::path& input, const fs::path& output,
                               const fs::path& result, const fs::path& pid_file,
                               const ConvertOptions& options, int timeout_s) {
  const OfficeApp& app = office_app(kind);
  if (util::env().zedid_fake_office_fail) return {false, "模擬 Office 失敗"};
  if (hooks.child_program.empty()) return {false, "無法開始轉檔：" + util::os_error_text(ENOENT)};

  platform::SpawnOptions o;
  o.argv = {hooks.child_program.string(),
            "--convert",
            input.string(),
            output.string(),
            result.string(),
            pid_file.string(),
            std::to_string(options.sheets),
            options.range,
            std::to_string(options.fit)};
  // The password reaches the child in an anonymous in-memory file that only
  // it inherits, named by its descriptor number: never on the command line
  // or in an environment another process of the user can read.
  util::UniqueFd password_file;
  if (!options.password.empty()) {
    password_file = password_memfd(options.password);
    if (!password_file) return {false, "無法開始轉檔：" + util::os_error_text(errno)};
    o.argv.push_back(std::to_string(password_file.get()));
    o.inherit_fds = {password_file.get()};
  }
  o.new_process_group = true;
  o.die_with_parent = true;
  auto started = platform::spawn(o);
  password_file.reset();
  if (!started) {
    const auto& e = started.error();
    if (!e.detail.empty()) util::append_log("無法開始轉檔：" + e.text + "；" + e.detail);
    return {false, "無法開始轉檔：" + e.text};
  }
  platform::Child child = std::move(started.value());
  const bool has_password = !options.password.empty();
  const auto limit = std::chrono::seconds(office_child_limit_s(kind, has_password, timeout_s));
  const auto start = std::chrono::steady_clock::now();
  while (!child.poll()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      child.kill_and_reap();
      wait_for_group_end(child.pid());
      kill_new_office_processes(pid_file, app.process_name);
      if (kind == util::OfficeKind::kPowerPoint && has_password) return {false, kWrongPasswordText};
      return {false, "轉檔逾時（檔案太大，或 Office 正在等待回應）"};
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // However the child ended (a crash, SIGKILL: deaths it cannot catch), what
  // it started in its group (LibreOffice's soffice.bin, the UNO bridge) goes
  // with it. The group id is not reused while any member lives.
  kill(-child.pid(), SIGKILL);
  wait_for_group_end(child.pid());
  // Office often needs a moment to close after the child let go of it.
  const auto exited = std::chrono::steady_clock::now();
  while (office_process_still_running(pid_file, app.process_name).first &&
         std::chrono::steady_clock::now() - exited < kLeftoverGrace)
    std::this_thread::sleep_for(kLeftoverPoll);
  kill_new_office_processes(pid_file, app.process_name);

  const util::ConvertResult r = util::read_convert_result(result, output);
  switch (r.outcome) {
    case util::ConvertOutcome::kOk: return {true, {}};
    case util::ConvertOutcome::kPasswordNeeded: return {false, util::kPasswordNeededCode};
    case util::ConvertOutcome::kFailed: return {false, r.message};
  }
  return {false, util::kConverterEndedText};
}

}  // namespace

std::vector<uint32_t> list_process_ids(std::string_view process_name) {
  std::vector<uint32_t> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return ids;
  while (dirent* e = readdir(dir)) {
    uint32_t pid = 0;
    const char* name = e->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    auto [p, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || p != end) continue;
    if (util::ascii_lower(process_name_of(name)) == util::ascii_lower(process_name))
      ids.push_back(pid);
  }
  closedir(dir);
  return ids;
}

std::pair<bool, uint32_t> office_process_still_running(const fs::path& pid_file,
                                                       std::string_view process_name) {
  auto text = platform::read_file(pid_file);
  if (!text) return {false, 0};
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint32_t pid = 0;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return {false, 0};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {false, 0};
  const auto ids = list_process_ids(process_name);
  return {std::find(ids.begin(), ids.end(), pid) != ids.end(), pid};
}

void kill_new_office_processes(const fs::path& pid_file, std::string_view process_name) {
  auto [running, pid] = office_process_still_running(pid_file, process_name);
  if (!running || pid == 0) return;
  kill(static_cast<pid_t>(pid), SIGKILL);
  util::append_log("已收掉沒有正常結束的 " + std::string(process_name) + " " + std::to_string(pid));
}

std::string format_libreoffice_fallback_error(std::string_view office_message,
                                              std::string_view libreoffice_message) {
  return "Office 轉檔失敗（" + std::string(office_message) + "），改用 LibreOffice 也失敗：" +
         std::string(libreoffice_message);
}

int office_child_limit_s(util::OfficeKind kind, bool has_password, int timeout_s) {
  if (kind == util::OfficeKind::kPowerPoint && has_password)
    return std::min(timeout_s, kPowerPointPasswordLimitS);
  return timeout_s;
}

std::string prepare_office_input(std::string_view extension, std::string content) {
  const bool csv = util::ascii_lower(extension) == "csv";
  if (!csv || content.starts_with("\xEF\xBB\xBF")) return content;
  bool high = false;
  for (unsigned char c : content) high |= c >= 0x80;
  if (high && util::is_valid_utf8(content)) content.insert(0, "\xEF\xBB\xBF");
  return content;
}

OfficeParentHooks default_office_parent_hooks() {
  return {office_app_registered, platform::own_executable_path()};
}

util::Status convert_office_document(const fs::path& source, const fs::path& dest,
                                     const ConvertOptions& options, int timeout_s) {
  return convert_office_document_with(default_office_parent_hooks(), source, dest, options,
                                      timeout_s);
}

util::Status convert_office_document_with(const OfficeParentHooks& hooks, const fs::path& source,
                                          const fs::path& dest, const ConvertOptions& options,
                                          int timeout_s) {
  const util::OfficeKind kind = util::is_office_file(source.string());
  if (kind == util::OfficeKind::kNone) return util::make_error("不支援的檔案格式");
  const bool office_mode = hooks.app_registered(kind);
  if (!office_mode && !find_soffice()) return util::make_error("此電腦未安裝對應的 Office 程式");

  // What conversions killed with their process left behind goes first.
  (void)remove_dead_libreoffice_leftovers(
      {util::data_subfolder("lo").path, util::data_subfolder("work").path}, {".prof", ".in"});

  const std::string ext = util::extension_of(source.string()).value_or("");
  util::WorkFiles files;
  // The converters name a sheet after the file they open and print that
  // name in each page's header: the working copy carries the user's file
  // name, in a folder of its own.
  const NamedFolder folder(files.make("in"));
  if (auto err = util::make_private_dirs(folder.path))
    return util::os_error(err.value(), "無法寫入：", folder.path.parent_path());
  const fs::path input = folder.path / source.filename();
  const fs::path output = files.make("pdf");
  const fs::path result = files.make("txt");
  const fs::path pid_file = files.make("pid");

  auto content = platform::read_file(source);
  if (!content) return util::make_error("讀不到檔案：" + content.error().text);
  if (auto w = platform::replace_file_whole(input, prepare_office_input(ext, std::move(*content)));
      !w)
    return w.error();

  if (!office_mode) {
    auto converted = convert_with_libreoffice(input, output, timeout_s);
    if (!converted) return converted;
    return util::copy_file_with_message(output, dest);
  }

  const OfficeAttempt office =
      run_office_child(hooks, kind, input, output, result, pid_file, options, timeout_s);
  // A child killed at the time-out (or dead by itself) could not end its
  // LibreOffice the gentle way: what that left goes now.
  (void)remove_dead_libreoffice_leftovers({util::data_subfolder("lo").path}, {".prof"});
  if (office.ok) {
    auto copied = util::copy_file_with_message(output, dest);
    if (!copied) return util::prefixed_error(copied.error(), "無法寫入：");
    return util::Ok{};
  }
  const std::string& m = office.message;
  if (m == util::kPasswordNeededCode) {
    // Asking again would only bring the prompt back empty: a password was
    // given and the document still wants one.
    if (!options.password.empty()) return util::make_error(kWrongPasswordText);
    return util::make_error(util::ErrorKind::kPasswordNeeded, m);
  }
  // LibreOffice never gets the password, so a protected document ends here.
  if (!options.password.empty()) return util::make_error(m);
  if (!find_soffice()) return util::make_error(m + "。" + kNoLibreOfficeHint);
  util::append_log("Office 轉檔失敗（" + m + "），改用 LibreOffice");
  std::error_code ec;
  fs::remove(output, ec);
  auto converted = convert_with_libreoffice(input, output, timeout_s);
  if (converted) converted = util::copy_file_with_message(output, dest);
  if (!converted)
    return util::make_error(format_libreoffice_fallback_error(m, converted.error().text));
  return util::Ok{};
}

}  // namespace office
