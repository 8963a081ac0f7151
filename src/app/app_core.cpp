#include "app/app_core.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "util/log.h"

namespace app {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string fill(std::string_view pattern, const std::string& value) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

void on_document_loaded(AppState& s, Services& sv, DocumentLoaded& e) {
  s.taken_files.insert(e.source_path);
  s.source_titles[e.source_path] = e.display_name;
  DocumentEntry entry;
  entry.output_name = sv.expand_file_name_rule(s.config.rule, e.display_name, true);
  entry.pages.reserve(size_t(e.page_count));
  for (uint64_t i = 0; i < e.page_count; ++i) entry.pages.push_back(PageRef{e.source_path, i, 0});
  s.documents.push_back(std::move(entry));
  s.selected_entry = s.documents.size() - 1;
  s.selected_page = 0;
  s.undo_stack.clear();
  if (sv.restore_and_focus) sv.restore_and_focus();
}

void on_password_needed(AppState& s, PasswordNeeded& e) {
  if (!s.password_prompt) {
    s.password_prompt = PasswordPrompt{e.path, {}};
    return;
  }
  push_status_message(s, fill("{} 有密碼，已略過（請單獨拖進來）", e.path.filename().string()),
                      theme().failure);
}

void on_job_finished(AppState& s, Services& sv, JobFinished& e) {
  s.busy_text.reset();
  if (e.ok) {
    sv.add_recent_outputs(e.outputs);
    if (!e.outputs.empty()) s.last_outputs = e.outputs;
  }
  push_status_message(s, e.message, e.ok ? theme().success : theme().failure);
  for (auto& d : s.documents) {
    for (const auto& list : e.page_lists) {
      if (same_pages(list, d.pages)) {
        d.exported = true;
        break;
      }
    }
  }
  if (!e.outputs.empty()) {
    if (s.config.after == 1) {
      sv.shell_open(e.outputs.front());
    } else if (s.config.after == 2) {
      sv.explorer_select(e.outputs.front());
    }
  }
}

void on_preview_ready(AppState& s, Services& sv, PreviewReady& e) {
  if (e.job_no == s.preview_job_no) {
    sv.discard_preview(s);
    if (auto* f = std::get_if<PreviewFile>(&e.result)) {
      s.preview_file = *f;
    } else {
      s.preview_error = std::get<std::string>(e.result);
    }
    return;
  }
  if (auto* f = std::get_if<PreviewFile>(&e.result)) {
    std::error_code ec;
    fs::remove(f->path, ec);
  }
}

void on_printer_list(AppState& s, config::PrinterList& e) {
  auto listed = [&](const std::string& name) {
    return std::find(e.names.begin(), e.names.end(), name) != e.names.end();
  };
  // Every probe sends a list; keeping the user's choice while it is still
  // installed stops a re-probe (after each set-up) from moving the next
  // print to another printer.
  if (s.print_printer.empty() || !listed(s.print_printer)) {
    if (listed(e.default_printer)) {
      s.print_printer = e.default_printer;
    } else if (!e.names.empty()) {
      s.print_printer = e.names.front();
    } else {
      s.print_printer.clear();
    }
  }
  s.printer_names = std::move(e.names);
}

void on_printer_state(AppState& s, Services& sv, const config::PrinterState& e) {
  s.printer_state = e.ready ? 1 : 0;
  s.any_own_printer = e.any_own_printer;
  if (e.ready && !s.screenshot_mode()) {
    sv.set_autostart(true);
    if (!sv.agent_running()) sv.start_agent_process();
  }
}

void on_setup_result(AppState& s, Services& sv, const config::SetupResult& e) {
  s.busy_text.reset();
  if (!e.exit_code) {
    push_status_message(s, "沒有取得管理員同意，未做任何變更", theme().failure);
  } else if (*e.exit_code != 0) {
    push_status_message(s, e.message.empty() ? "沒有成功" : e.message, theme().failure);
  } else if (e.install) {
    const auto& off = s.config.base_off;
    int base_on = 0;
    for (uint16_t port : {uint16_t(19161), uint16_t(19162)}) {
      if (std::find(off.begin(), off.end(), port) == off.end()) ++base_on;
    }
    size_t sets = s.quick_sets.size();
    std::string text;
    if (base_on == 2 && sets == 0) {
      text = "已安裝「Quorvel PDF」與「Quorvel PDF-快存」，可以開始列印了";
    } else {
      text = "印表機已更新：基本 " + std::to_string(base_on) + " 台＋快存組合 " +
             std::to_string(sets) + " 台";
    }
    push_status_message(s, text, theme().success);
  } else {
    sv.set_autostart(false);
    if (sv.agent_running()) sv.ask_agent_to_close();
    push_status_message(s, "印表機已移除", theme().success);
  }
  sv.start_printer_probe(s.event_sender, s.repaint);
}

void on_page_image(AppState& s, Services& sv, PageImage& e) {
  if (!s.pending_page_images.count(e.request)) return;
  CachedImage cached;
  if (e.image && sv.create_texture) cached.texture = sv.create_texture(*e.image);
  // The texture this replaces is released by its owner after the frame.
  s.page_image_cache[e.request] = std::move(cached);
}

}  // namespace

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
  s.started_at = now;
  s.last_inbox_scan = now;
  s.shot_path = std::move(request.shot);

  s.config = sv.load_config();
  StartKeys keys = apply_start_overrides(s.config, request.sets);
  s.settings_open = keys.settings;
  s.sets_open = keys.presets;
  s.recent_open = keys.recent;
  s.quick_sets = sv.load_quick_sets();
  if (keys.share && sv.start_phone_share) sv.start_phone_share(s, fs::path(*keys.share));

  s.context_menu_on = s.config.menu;
  if (!s.screenshot_mode()) sv.start_context_menu_sync(s.context_menu_on);
  sv.start_printer_probe(s.event_sender, s.repaint);
  sv.add_files(s, request.files);
  sv.scan_inbox(s);
  return s;
}

void apply_event(AppState& s, Services& sv, UiEvent event) {
  std::visit(Overloaded{
                 [&](DocumentLoaded& e) { on_document_loaded(s, sv, e); },
                 [&](Notice& e) { push_status_message(s, e.message, theme().failure); },
                 [&](PasswordNeeded& e) { on_password_needed(s, e); },
                 [&](ConversionDone&) {
                   if (s.running_conversions > 0) --s.running_conversions;
                 },
                 [&](JobFinished& e) { on_job_finished(s, sv, e); },
                 [&](PreviewReady& e) { on_preview_ready(s, sv, e); },
                 [&](config::PrinterList& e) { on_printer_list(s, e); },
                 [&](config::PrinterState& e) { on_printer_state(s, sv, e); },
                 [&](config::SetupResult& e) { on_setup_result(s, sv, e); },
                 [&](QuickSavePrinters& e) { s.own_printers = std::move(e.printers); },
                 [&](PageImage& e) { on_page_image(s, sv, e); },
             },
             event);
}

void frame_begin(AppState& s, Services& sv, SteadyClock::time_point now,
                 std::vector<fs::path> dropped) {
  // A clock that went backwards counts as no time passed.
  if (now > s.last_inbox_scan && now - s.last_inbox_scan > kInboxScanInterval) {
    s.last_inbox_scan = now;
    sv.scan_inbox(s);
  }
  s.repaint.request_after(kIdleRepaint);
  while (auto e = s.event_receiver.try_recv()) apply_event(s, sv, std::move(*e));
  std::erase_if(dropped, [](const fs::path& p) { return p.empty(); });
  sv.add_files(s, dropped);
}

size_t documents_at_risk(const AppState& s) {
  return unexported_count(s) + size_t(s.pending_loads) + size_t(s.running_conversions);
}

CloseDecision on_close_requested(AppState& s) {
  if (s.close_allowed) return CloseDecision::kProceed;
  // A running save counts too: its document is not marked output before the
  // job reports, and leaving now could cut the file off half-written.
  if (documents_at_risk(s) == 0 && !s.busy_text) return CloseDecision::kProceed;
  s.close_confirm_open = true;
  return CloseDecision::kCancelAndConfirm;
}

std::string close_confirm_text(const AppState& s) {
  return fill("還有 {} 份文件沒有輸出，關閉後會丟掉。", std::to_string(documents_at_risk(s)));
}

void close_confirm_back(AppState& s) { s.close_confirm_open = false; }

void close_confirm_discard(AppState& s) { s.close_allowed = true; }

bool window_busy(const AppState& s) {
  return s.running_conversions != 0 || s.pending_loads != 0 || s.preview_changed_at.has_value() ||
         s.printer_state == 2 || s.pending_page_images.size() != s.page_image_cache.size() ||
         (s.preview_request && !s.preview_file && !s.preview_error);
}

ShotAction screenshot_step(AppState& s, SteadyClock::time_point now, std::chrono::milliseconds limit) {
  if (s.shot_done) {
    s.close_allowed = true;
    return ShotAction::kClose;
  }
  bool late = now - s.started_at >= limit;
  if (window_busy(s) && !late) {
    s.idle_frames = 0;
    return ShotAction::kNone;
  }
  if (late && s.idle_frames < kShotIdleFrames - 1) {
    util::append_log("截圖逾時");
    s.idle_frames = kShotIdleFrames - 1;
  }
  if (++s.idle_frames == kShotIdleFrames) return ShotAction::kCapture;
  return ShotAction::kNone;
}

void on_main_window_exit(AppState& s, Services& sv, ExitKind kind) {
  sv.stop_renderer();
  if (!s.screenshot_mode()) sv.save_config(s.config);
  sv.discard_preview(s);
  if (sv.finish_jobs) sv.finish_jobs();
  if (s.screenshot_mode()) return;  // a screenshot run never eats the inbox
  for (const auto& f : s.taken_files) {
    std::error_code ec;
    if (!s.source_titles.count(f)) {
      fs::path bad = f;
      bad += ".bad";
      fs::rename(f, bad, ec);
      util::append_log("沒有開成文件的收件已保留為 " + bad.string());
      continue;
    }
    if (kind == ExitKind::kTerminated) {
      bool unexported = std::any_of(s.documents.begin(), s.documents.end(), [&](const DocumentEntry& d) {
        if (d.exported) return false;
        return std::any_of(d.pages.begin(), d.pages.end(), [&](const PageRef& p) {
          return config::same_path(p.source_path.native(), f.native());
        });
      });
      if (unexported) continue;
    }
    fs::remove(f, ec);
  }
}

}  // namespace app
