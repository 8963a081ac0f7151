#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_modes.h"
#include "agent/intake_ports.h"
#include "config/app_config.h"
#include "config/free_names.h"
#include "config/output_naming.h"
#include "config/output_options.h"
#include "config/quick_sets.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_messages.h"
#include "util/job_name_file.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/result.h"
#include "util/result_file.h"
#include "util/unique_fd.h"

namespace agent {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderUnusableText = "存檔資料夾無法使用：";

struct QuickChoice {
  std::string folder;
  std::string rule;
  config::OutputOptions options;
};

// The set of that port, else the settings (options only with quick_opts).
QuickChoice choose_settings(const std::vector<std::string>& args) {
  if (args.size() >= 3 && !args[2].empty()) {
    if (auto port = parse_u16_decimal(args[2])) {
      for (config::QuickSet& set : config::load_quick_sets())
        if (set.port == *port) return {set.folder, set.rule, std::move(set.options)};
    }
  }
  config::AppConfig cfg = config::load_config();
  return {cfg.dir, cfg.rule,
          cfg.quick_opts ? std::move(cfg.options) : config::default_output_options()};
}

// The save folder, made when missing. An empty or relative folder would land
// beside whatever the agent's working directory happens to be: refused.
util::Status prepare_folder(const std::string& folder) {
  if (folder.empty()) return util::os_error(ENOENT, kFolderUnusableText);
  if (folder.front() != '/' || folder.find('\0') != std::string::npos)
    return util::os_error(EINVAL, kFolderUnusableText);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return util::os_error(ec.value(), kFolderUnusableText, folder);
  return util::Ok{};
}

util::Result<fs::path> quick_save(const fs::path& job, QuickChoice choice) {
  std::string title;
  uint32_t pages = 0;
  {
    auto doc = engine::open_pdf_file(job);
    if (!doc) return doc.error();
    // The name the job was printed under, where its sender gave one.
    title = util::received_job_title(job, engine::doc_title(*doc));
    pages = engine::page_count(*doc);
  }
  if (auto ready = prepare_folder(choice.folder); !ready) {
    util::append_log("快速存檔失敗：" + ready.error().text + "；" + ready.error().detail);
    return ready.error();
  }

  auto named = config::name_output(choice.folder, choice.rule, title);
  if (!named) return named.error();

  std::vector<config::PageRef> refs;
  refs.reserve(pages);
  for (uint32_t i = 0; i < pages; ++i) refs.push_back(config::PageRef{job, i, 0});
  choice.options.doc_label = named->document_name;
  std::vector<std::string> warnings;
  auto written = engine::run_output_pipeline_plain(refs, choice.options, named->file, &warnings);
  engine::log_pipeline_warnings(warnings, named->file.path());
  return written;
}

}  // namespace

int run_quick_child(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const fs::path job = args[0];
  const fs::path result_path = args[1];

  // Held while we run: the agent treats a claim nobody holds as orphaned.
  util::UniqueFd claim(open(job.c_str(), O_RDONLY | O_CLOEXEC));
  if (claim) flock(claim.get(), LOCK_EX | LOCK_NB);

  auto saved = quick_save(job, choose_settings(args));
  int code = 1;
  if (saved) {
    config::add_recent_outputs({*saved});
    // The result first: should it not be written, the job stays for the
    // agent to put back, and nothing is lost.
    if (util::write_result_file(result_path, util::result_ok_text(*saved))) {
      unlink(job.c_str());
      util::remove_job_name(job);
    }
    code = 0;
  } else {
    util::write_result_file(result_path, util::result_error_text(saved.error().text));
  }
  return code;
}

}  // namespace agent
