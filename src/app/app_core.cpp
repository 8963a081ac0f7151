#include "app/app_core.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <variant>

#include "app/apply.h"
#include "app/channel.h"
#include "app/documents/documents_state.h"
#include "app/documents/intake.h"
#include "app/documents_in_hand.h"
#include "app/options/options_state.h"
#include "app/output/output_intents.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/phone_share.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"
#include "util/data_folder.h"
#include "util/job_name_file.h"
#include "util/log.h"
#include "util/text_fill.h"

namespace app {

uint8_t parse_small_unsigned(std::string_view text) {
  uint64_t v = 0;
  return config::parse_unsigned(text, 255, v) ? uint8_t(v) : 0;
}

StartKeys apply_start_overrides(config::AppConfig& config,
                                const std::vector<std::pair<std::string, std::string>>& sets) {
  StartKeys keys;
  for (const auto& [key, value] : sets) {
    if (key == "theme") config.theme = parse_small_unsigned(value);
    if (key == "split") config.split = parse_small_unsigned(value);
    config::set_output_option(config.options, key, value);
    if (key == "settings") keys.settings = true;
    if (key == "presets") keys.presets = true;
    if (key == "recent") keys.recent = true;
    if (key == "share" && !keys.share) keys.share = value;
  }
  return keys;
}

AppState new_app_state(config::StartRequest request, Services& sv, RepaintHandle repaint,
                       SteadyClock::time_point now) {
  AppState s;
  auto [sender, receiver] = EventChannel::make();
  s.event_sender = std::move(sender);
  s.event_receiver = std::move(receiver);
  s.repaint = std::move(repaint);
  auto [render_sender, render_receiver] = RenderChannel::make();
  s.page_view.render_sender = std::move(render_sender);
  s.session.started_at = now;
  s.session.last_inbox_scan = now;
  s.session.shot_path = std::move(request.shot);

  s.config = sv.load_config();
  StartKeys keys = apply_start_overrides(s.config, request.sets);
  s.floating.settings_open = keys.settings;
  s.floating.sets_open = keys.presets;
  s.floating.recent_open = keys.recent;
  s.options.quick_sets = sv.load_quick_sets();
  if (sv.start_page_renderer)
    sv.start_page_renderer(std::move(render_receiver), s.page_view.render_sender, link(s));
  if (keys.share && sv.start_phone_share) sv.start_phone_share({fs::path(*keys.share)}, link(s));

  s.printers.context_menu_on = s.config.menu;
  if (!s.screenshot_mode()) sv.start_context_menu_sync(s.printers.context_menu_on);
  sv.start_printer_probe(link(s));
  // What a window that died had in hand is not opened again by itself.
  if (sv.set_aside_left_in_hand && !s.screenshot_mode()) {
    for (const SetAsideDocument& d : sv.set_aside_left_in_hand()) {
      s.status.push_failure(set_aside_notice(d));
      if (!d.moved) s.docs.taken_files.insert(d.path);
    }
  }
  add_files(s, sv, request.files);
  scan_inbox(s, sv);
  return s;
}

void frame_begin(AppState& s, Services& sv, SteadyClock::time_point now,
                 std::vector<fs::path> dropped) {
  // A clock that went backwards counts as no time passed.
  if (now > s.session.last_inbox_scan && now - s.session.last_inbox_scan > kInboxScanInterval) {
    s.session.last_inbox_scan = now;
    scan_inbox(s, sv);
    // Only the printer card says it, shown while there are no documents.
    if (s.docs.documents.empty() && sv.agent_intake_paused)
      s.printers.intake_paused = sv.agent_intake_paused();
  }
  s.repaint.request_after(kIdleRepaint);
  while (auto e = s.event_receiver.try_recv()) apply_event(s, sv, std::move(*e));
  std::erase_if(dropped, [](const fs::path& p) { return p.empty(); });
  add_files(s, sv, dropped);
  s.docs.clamp_selection();
  tick_phone_share(s, now);
  // Asked once, when the printer card first shows: it looks for programs.
  if (s.docs.documents.empty() && !s.status.office_status && sv.office_status_text) {
    s.status.office_status = sv.office_status_text();
  }
}

size_t documents_at_risk(const AppState& s) {
  return s.docs.unexported_count() + size_t(s.docs.pending_loads) +
         size_t(s.docs.running_conversions);
}

CloseDecision on_close_requested(AppState& s) {
  if (s.session.close_allowed) return CloseDecision::kProceed;
  // A running save counts too: its document is not marked output before the
  // job reports, and leaving now could cut the file off half-written.
  if (documents_at_risk(s) == 0 && !s.status.busy_text) return CloseDecision::kProceed;
  s.floating.close_confirm_open = true;
  return CloseDecision::kCancelAndConfirm;
}

JobLink link(const AppState& s) { return JobLink{s.event_sender, s.repaint}; }

std::string close_confirm_text(const AppState& s) {
  return util::fill("還有 {} 份文件沒有輸出，關閉後會丟掉。", std::to_string(documents_at_risk(s)));
}

bool window_busy(const AppState& s) {
  return s.docs.running_conversions != 0 || s.docs.pending_loads != 0 ||
         s.printers.readiness == PrinterReadiness::kUnknown || s.page_view.waiting();
}

ShotAction screenshot_step(AppState& s, SteadyClock::time_point now,
                           std::chrono::milliseconds limit) {
  auto& w = s.session;
  if (w.shot_done) {
    w.close_allowed = true;
    return ShotAction::kClose;
  }
  bool late = now - w.started_at >= limit;
  if (window_busy(s) && !late) {
    w.idle_frames = 0;
    return ShotAction::kNone;
  }
  if (late && w.idle_frames < kShotIdleFrames - 1) {
    util::append_log("截圖逾時");
    w.idle_frames = kShotIdleFrames - 1;
  }
  if (++w.idle_frames == kShotIdleFrames) return ShotAction::kCapture;
  return ShotAction::kNone;
}

fs::path kept_job_name(const fs::path& job) {
  fs::path name = job.filename();
  const fs::path ext = name.extension();
  name.replace_extension();
  name += ".kept";
  name += ext;
  return name;
}

void on_main_window_exit(AppState& s, Services& sv, ExitKind kind) {
  s.page_view.render_sender.send(RenderStop{});  // a renderer already gone is fine
  if (!s.screenshot_mode()) sv.save_config(s.config);
  discard_preview(s);
  // What the user chose to drop is not saved after all: its saves stop
  // now, and the jobs left get the short wait of a system's end.
  const bool discarding = kind == ExitKind::kWindowClosed && s.session.discarding;
  if (discarding && sv.stop_output) sv.stop_output();
  if (sv.finish_jobs) sv.finish_jobs(kind == ExitKind::kTerminated || discarding);
  // A save that ended while the window closed is recorded as any other:
  // its file among the recent ones, its documents output.
  while (auto e = s.event_receiver.try_recv())
    if (const auto* done = std::get_if<JobFinished>(&*e)) record_job_outputs(s, sv, *done);
  release_taken_files(s, kind);
  // The inbox holds nothing of ours any more: the next window may start.
  // Ended by the system, the process is gone in a moment anyway, and no
  // window is started for a request then: the next start reads it. A
  // screenshot run starts no window either.
  if (kind == ExitKind::kWindowClosed && !s.screenshot_mode() && sv.give_up_hand_overs)
    sv.give_up_hand_overs();
}

void release_taken_files(AppState& s, ExitKind kind) {
  if (s.screenshot_mode()) return;  // a screenshot run never eats the inbox
  const auto& docs = s.docs.documents;
  auto used_by = [&](const fs::path& f, bool only_unexported) {
    return std::any_of(docs.begin(), docs.end(), [&](const DocumentEntry& d) {
      if (only_unexported && d.exported) return false;
      return std::any_of(d.pages.begin(), d.pages.end(), [&](const PageRef& p) {
        return config::same_path(p.source_path.native(), f.native());
      });
    });
  };
  const fs::path work = util::data_subfolder("work").path;
  for (const auto& f : s.docs.taken_files) {
    std::error_code ec;
    // A job that never opened, or that was removed from the list before any
    // output held its pages, may be the only copy: it goes to work, where
    // the seven-day clean-up takes it. Its name there has two extensions:
    // one of a working file's form would be taken for scratch of the
    // process that received it once that one has ended.
    bool opened = s.docs.source_titles.count(f) != 0;
    if (!opened || (!used_by(f, false) && !s.docs.output_sources.count(f))) {
      fs::path kept = work / kept_job_name(f);
      fs::rename(f, kept, ec);
      if (!ec) {
        util::move_job_name(f, kept);
        util::append_log("沒有輸出的收件已移到 " + kept.string());
      }
      continue;
    }
    if (kind == ExitKind::kTerminated && used_by(f, true)) continue;
    fs::remove(f, ec);
    if (!ec) util::remove_job_name(f);
  }
}

}  // namespace app
