#include "app/services.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "agent/launch.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/documents/intake_jobs.h"
#include "app/documents/print_kinds.h"
#include "app/jobs.h"
#include "app/page_view/page_renderer.h"
#include "app/page_view/preview_job.h"
#include "app/window/phone_share.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "engine/saving/save_set.h"
#include "office/context_menu.h"
#include "office/office_discovery.h"
#include "platform/agent_control.h"
#include "platform/desktop_entries.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "printers/printer_probe.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/result.h"
#include "util/text_fill.h"

namespace app {

namespace {

// What the user is told when a file did not open, by why (the file's name
// in front). No program for the file: the shell would offer its own "open
// with" list there.
const char* open_failure_text(platform::OpenFailure why) {
  switch (why) {
    case platform::OpenFailure::kNoProgram: return "{}：沒有程式可以開啟這個檔案";
    case platform::OpenFailure::kFileGone: return "{}：檔案已經不在了";
    case platform::OpenFailure::kProgramFailed: return "{}：開啟這個檔案的程式執行失敗";
    case platform::OpenFailure::kOther: break;
  }
  return "{}：無法開啟這個檔案";
}

// A save or an elevation prompt may still be running when the window closes.
constexpr std::chrono::milliseconds kJobExitWait{10000};
// Ended by SIGTERM: the documents not output stay in the inbox, and the
// session ending does not wait long.
constexpr std::chrono::milliseconds kTerminatedJobWait{1000};
// What a job needs to unwind once its saves are stopped and its qpdf run
// ended: a split's worker ends the part in hand first.
constexpr std::chrono::milliseconds kUnwindWait{1200};

// Stops every save and ends the qpdf runs: a stopped save takes its files
// back and starts no qpdf again.
void stop_output_work() {
  if (size_t saves = engine::stop_every_save())
    util::append_log("結束時停止了 " + std::to_string(saves) + " 個儲存");
  if (size_t ended = platform::end_children_at_exit())
    util::append_log("結束時停止了 " + std::to_string(ended) + " 個 qpdf");
}

// The end of the window's jobs, from `since` on (the renderer's end runs
// in that time too). The user's own jobs get their time; a preview is never
// waited for (nobody will see it). Whatever still runs then is given up:
// its saves stop (taking back what they wrote) and its qpdf runs end at
// once, so those threads unwind and take their working files with them,
// and what they leave in work is removed here (a thread stuck in PDFium may
// still hold some).
void end_jobs(JobRegistry& jobs, JobRegistry& previews, bool terminated,
              std::chrono::steady_clock::time_point since) {
  using Clock = std::chrono::steady_clock;
  auto left_until = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(t - Clock::now(), Clock::duration::zero()));
  };
  // Ended by the system, the saves stop at once: their documents stay in
  // the inbox for the next start, and half a save would be no use.
  if (terminated) stop_output_work();
  jobs.wait(left_until(since + (terminated ? kTerminatedJobWait : kJobExitWait)));
  stop_output_work();
  const auto unwound_by = Clock::now() + kUnwindWait;
  previews.finish(left_until(unwound_by));
  jobs.finish(left_until(unwound_by));
  if (size_t removed = remove_own_work_files(util::data_subfolder("work").path))
    util::append_log("結束時清除了 " + std::to_string(removed) + " 個未完成工作的暫存檔");
}

}  // namespace

Services default_services() {
  Services s;
  s.load_config = [] { return config::load_config(); };
  s.save_config = [](const config::AppConfig& c) { config::save_config(c); };
  s.load_quick_sets = [] { return config::load_quick_sets(); };
  s.name_by_rule = [](const std::string& rule, const std::string& title) {
    return config::name_by_rule(rule, title);
  };
  s.add_recent_outputs = [](const std::vector<std::filesystem::path>& p) {
    config::add_recent_outputs(p);
  };

  s.shell_open = [](const std::filesystem::path& p, JobLink link) {
    platform::shell_open(p, [p, link](platform::OpenFailure why, const std::string& how) {
      util::append_log("開啟檔案失敗（xdg-open " + how + "）：" + p.string());
      link.sender.send(Notice{util::fill(open_failure_text(why), p.filename().string())});
      link.repaint.request();
    });
  };
  s.show_in_file_manager = [](const std::filesystem::path& p) {
    platform::show_in_file_manager(p);
  };
  s.set_autostart = [](bool on) { platform::set_autostart(on); };
  s.agent_running = [] { return platform::agent_running(); };
  s.agent_intake_paused = [] { return platform::agent_intake_paused(); };
  s.start_agent_process = [] { agent::start_agent_process(); };
  s.ask_agent_to_close = [] { platform::ask_agent_to_close(); };

  auto jobs = std::make_shared<JobRegistry>();
  auto previews = std::make_shared<JobRegistry>();
  // The page renderer lives until finish_jobs (or the last copy of these
  // services) ends its owner; it does not wait for AppState to go.
  auto renderer = std::make_shared<std::unique_ptr<PageRendererThread>>();
  s.finish_jobs = [jobs, previews, renderer](bool terminated) {
    const auto since = std::chrono::steady_clock::now();
    renderer->reset();
    end_jobs(*jobs, *previews, terminated, since);
  };
  s.stop_output = [] { stop_output_work(); };
  s.give_up_hand_overs = [] {};  // the window mode sets the real one: it holds the lock
  s.start_context_menu_sync = [jobs](bool on) {
    jobs->start("context menu", [on] { office::sync_context_menu_thread(on); });
  };
  s.start_printer_probe = [jobs](JobLink link) {
    EventSender sender = link.sender;
    RepaintHandle repaint = link.repaint;
    jobs->start(
        "printer probe",
        [sender, repaint] {
          printers::ProbeSink sink;
          sink.printer_list = [sender](config::PrinterList l) { sender.send(std::move(l)); };
          sink.printer_state = [sender](config::PrinterState st) { sender.send(st); };
          sink.quick_save_printers = [sender](printers::QuickSavePrinters q) {
            sender.send(QuickSavePrinters{std::move(q)});
          };
          sink.repaint = [repaint] { repaint.request(); };
          printers::printer_status_thread(std::move(sink));
        },
        // A probe that died still answers, as a failed enumeration does.
        [sender, repaint] {
          sender.send(config::PrinterList{});
          sender.send(config::PrinterState{});
          repaint.request();
        });
  };
  s.start_printer_setup = [jobs](PrinterSetupRequest request, JobLink link) {
    config::ElevationRequest req;
    req.install = request.install;
    req.extra_args = std::move(request.extra_args);
    EventSender sender = link.sender;
    RepaintHandle repaint = link.repaint;
    bool install = request.install;
    req.reply = [sender](config::SetupResult r) { sender.send(std::move(r)); };
    req.repaint = [repaint] { repaint.request(); };
    jobs->start(
        "printer setup", [req] { printers::elevation_thread(req); },
        [sender, repaint, install] {
          sender.send(config::SetupResult{"內部錯誤", 1u, install});
          repaint.request();
        });
  };
  s.start_page_renderer = [renderer](RenderChannel::Receiver requests, RenderChannel::Sender stop,
                                     JobLink link) {
    renderer->reset();
    *renderer = std::make_unique<PageRendererThread>(
        std::move(requests), std::move(stop), link.sender, link.repaint, pdf_render_engine());
  };
  s.start_preview_build = [previews](PreviewBuild build, JobLink link) {
    uint64_t job_no = build.job_no;
    previews->start(
        "preview",
        [build, link] {
          build_preview_thread(build, link.sender, link.repaint, engine_preview_pipeline());
        },
        [job_no, link] {
          link.sender.send(PreviewReady{job_no, std::string("內部錯誤")});
          link.repaint.request();
        });
  };
  s.start_phone_share = [](std::vector<std::filesystem::path> files, JobLink link) {
    request_phone_share(std::move(files), link);
  };
  s.open_share = [](std::vector<std::filesystem::path> files, bool loopback) {
    return share::start_share(std::move(files), loopback);
  };

  s.inbox_folder = [] { return util::data_subfolder("inbox").path; };
  s.set_aside_left_in_hand = [] {
    return set_aside_documents_left_in_hand(util::data_folder().path,
                                            util::data_subfolder("inbox").path,
                                            util::data_subfolder("set-aside").path);
  };
  s.start_document_loader = [jobs](std::vector<std::filesystem::path> files, JobLink link) {
    jobs->start("load documents", [files, link] { load_documents_thread(files, link); });
  };
  s.start_conversion_job = [jobs](ConversionRequest request, JobLink link) {
    auto shared = std::make_shared<ConversionRequest>(std::move(request));
    std::filesystem::path inbox = util::data_subfolder("inbox").path;
    jobs->start("convert files", [shared, inbox, link] {
      convert_added_files_thread(std::move(*shared), inbox, real_converters(), link);
    });
  };
  s.can_print = [](const std::filesystem::path& p) {
    return printable_format_of_file(p).has_value();
  };
  s.list_printers = [] { return printers::list_local_printers(); };
  s.start_print_with_own_program = [jobs](PrintRequest request, JobLink link) {
    jobs->start("print to the virtual printer", [request, link] {
      print_with_own_program_thread(
          request, link, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
  };

  s.open_dialog = [jobs](DialogRequest request, JobLink link) {
    jobs->start(
        "file dialog",
        [request, link] {
          link.sender.send(run_zenity_dialog(request));
          link.repaint.request();
        },
        [purpose = request.purpose, link] {
          link.sender.send(DialogResult{purpose, {}, {}});
          link.repaint.request();
        });
  };
  s.office_status_text = [] { return office::office_status_text(); };
  s.restore_and_focus = [] {};
  s.start_output_job = [jobs](OutputJob job, JobLink link) {
    jobs->start(
        "output job",
        [job = std::move(job), link]() mutable {
          output_job_thread(std::move(job), real_output_engine(), link);
        },
        // A job that died still reports, so the busy text goes away.
        [link] {
          link.sender.send(JobFinished{false, "內部錯誤", {}, {}});
          link.repaint.request();
        });
  };
  s.apply_theme = [](uint8_t) {};  // the window sets the real one: it needs the GLFW window
  s.save_quick_sets = [](const std::vector<config::QuickSet>& sets) {
    config::save_quick_sets(sets);
  };
  s.reveal_file = [jobs](const std::filesystem::path& p) {
    jobs->start("reveal file", [p] { platform::reveal_file_thread(p); });
  };
  s.context_menu_kinds = [] {
    return office::context_menu_extensions(office::office_app_registered,
                                           office::find_soffice().has_value());
  };
  return s;
}

}  // namespace app
