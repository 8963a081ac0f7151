// Cases: the LAN share seen from a client, the QR code and the local
// address, split planning, the recent-outputs list, printing into a file,
// the context-menu choice, printer planning, orientation of mixed pages, and
// the settings and quick-save set that the agent cases use afterwards.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "config/output_options.h"
#include "config/quick_sets.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/split_plan.h"
#include "office/context_menu.h"
#include "pdfium/pdfium_api.h"
#include "platform/cups.h"
#include "print/print_to_paper.h"
#include "printers/virtual_printers.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/ink_probe.h"
#include "selftest/net_probes.h"
#include "selftest/probes.h"
#include "selftest/test_documents.h"
#include "share/qr_image.h"
#include "share/share_server.h"
#include "util/file_kinds.h"
#include "util/result.h"

namespace selftest {
namespace {

using Clock = std::chrono::steady_clock;

// Both test documents were written by the engine gate case.
fs::path doc_a(const SelftestRun& run) { return run.test_folder / "甲 一.pdf"; }
fs::path doc_b(const SelftestRun& run) { return run.test_folder / "乙.pdf"; }

// Returns everything after the blank line that ends the HTTP head, or an empty string if there is
// none, so a missing body never equals the file.
std::string body_after_head(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// rfind at position 0 only tests whether the response starts with the 404 status line.
bool is_not_found(const std::string& response) { return response.rfind("HTTP/1.1 404", 0) == 0; }

bool portrait(const engine::PdfDoc& doc, int page) {
  auto s = engine::page_size(doc, page);
  return s.width < s.height;
}

bool landscape(const engine::PdfDoc& doc, int page) {
  auto s = engine::page_size(doc, page);
  return s.width > s.height;
}

// Path results keep only success or the error.
util::Status as_status(const util::Result<fs::path>& r) {
  if (r.ok()) return util::Ok{};
  return r.error();
}

// The answer of a computer without Office, for every kind.
bool no_office_available(util::OfficeKind) { return false; }

// Answers true for the kWord kind only.
bool only_word_available(util::OfficeKind kind) { return kind == util::OfficeKind::kWord; }

// The printers wanted with one quick-save set and these base ports off.
std::vector<std::string> printers_with_sample_set(const std::vector<uint16_t>& off) {
  // The sample set has port 19163; off lists base ports to leave out, and only the names are kept,
  // in the order build_wanted_printer_list returns them.
  std::vector<std::string> names;
  for (const auto& spec : printers::build_wanted_printer_list({{19163, "Quorvel PDF-甲"}}, off))
    names.push_back(spec.name);
  return names;
}

}  // namespace

void cases_share_one_file(SelftestRun& run) {
  auto started = share::start_share({doc_a(run)}, true);
  // A failed start becomes a failed check carrying the error text, and the case ends, since
  // nothing else here can run without the server.
  if (!started.ok()) {
    check(run, "傳到手機：" + started.error().text, false);
    return;
  }
  // Held in an optional so reset() below can destroy the server, ending the share, while the link
  // string is kept.
  std::optional<share::ShareServer> share(std::move(started.value()));
  const std::string link = share->link();
  // The raw response includes the head; the body after it must equal the shared file byte for
  // byte.
  const std::string response = http_get_raw(link);
  const std::string body = body_after_head(response);
  check(run, "手機下載到的檔案完全一樣", !body.empty() && body == read_bytes(doc_a(run)));
  // The filename*=UTF-8'' form of the header is required so the CJK file name survives the
  // download.
  check(run, "下載檔名帶中文", response.find("filename*=UTF-8''") != std::string::npos);

  // The token's last digit is the character before the last "/": change
  // exactly that one, so a server comparing only a prefix is caught.
  const size_t last_slash = link.rfind('/');
  // Example: for ".../ab7/0" the cut keeps ".../ab", then "0" replaces the 7 (or "1" if the digit
  // was 0), then "/0" is appended again.
  std::string wrong = link.substr(0, last_slash - 1);
  wrong += link[last_slash - 1] == '0' ? "1" : "0";
  wrong += "/0";
  check(run, "隨機碼不對就拿不到", is_not_found(http_get_raw(wrong)));
  // Replacing the final index with 9 asks for a file that was not shared, which must give 404.
  check(run, "只給分享的檔", is_not_found(http_get_raw(link.substr(0, link.size() - 1) + "9")));

  share.reset();
  // The accept thread notices the stop within one of its 100 ms passes;
  // poll for the refusal rather than trusting one fixed pause.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  // Polls every 100 ms for up to 3 seconds; an empty raw response counts as refused.
  bool refused = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    refused = http_get_raw(link).empty();
    if (refused || Clock::now() >= deadline) break;
  }
  check(run, "停止分享後連不上", refused);
}

void cases_share_two_files(SelftestRun& run) {
  auto share = share::start_share({doc_a(run), doc_b(run)}, true);
  if (!share.ok()) {
    check(run, "多檔分享：" + share.error().text, false);
    return;
  }
  // The list page must contain "/1'", a quoted link to the second file.
  check(run, "多個檔有清單頁", http_get_raw(share->link()).find("/1'") != std::string::npos);
}

void cases_qr_and_lan(SelftestRun& run) {
  // 60 characters, the shape of a real one-file link.
  const std::string sample = "http://192.168.1.23:54321/0123456789abcdef0123456789abcdef/0";
  auto qr = share::make_qr_image(sample);
  // The image must be larger than 150 pixels per side, hold exactly side × side one-byte pixels,
  // and contain at least one dark (zero) pixel.
  bool qr_ok = qr && qr->side > 150 && qr->pixels.size() == size_t{qr->side} * qr->side;
  if (qr_ok) {
    bool dark = false;
    for (uint8_t p : qr->pixels) dark |= p == 0;
    qr_ok = dark;
  }
  check(run, "QR 碼", qr_ok);

  // Not applicable where the computer has no LAN address at all: no
  // interface that is up and not loopback carries one.
  const auto interfaces = list_interface_ipv4();
  // A skip notice goes to stderr and the case returns without calling check.
  if (!has_lan_ipv4_address(interfaces)) {
    std::fprintf(stderr, "略過「找得到區網位址」：這台電腦沒有區網位址\n");
    return;
  }
  auto lan = share::find_lan_ipv4();
  // The address found must be a LAN address and belong to one of this computer's own interfaces.
  check(run, "找得到區網位址", lan && is_lan_ipv4(*lan) && is_own_ipv4_address(interfaces, *lan));
}

void cases_split(SelftestRun& run) {
  using Pages = std::vector<uint64_t>;
  // A result matches only when it succeeded and every part's page list equals the wanted list, in
  // order.
  auto parts_are = [](const util::Result<std::vector<engine::SplitPart>>& r,
                      std::vector<Pages> want) {
    if (!r.ok() || r->size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
      if ((*r)[i].pages != want[i]) return false;
    return true;
  };
  // Five pages in parts of two give {0, 1}, {2, 3} and a last part {4} with the remainder.
  check(run, "每 2 頁拆", parts_are(engine::plan_split(5, 1, 2, ""), {{0, 1}, {2, 3}, {4}}));
  // The full-width comma separates ranges and "4-" runs to the last page, giving {3, 4}; page 3
  // lies in no range and is left out.
  check(run, "依範圍拆（含 4- 到最後）",
        parts_are(engine::plan_split(5, 2, 1, "1-2，4-"), {{0, 1}, {3, 4}}));
  // A range past five pages and a blank range text must both fail.
  check(run, "範圍錯會說",
        !engine::plan_split(5, 2, 1, "1-9").ok() && !engine::plan_split(5, 2, 1, " ").ok());
  auto twelve = engine::plan_split(12, 1, 1, "");
  // With 12 parts the labels must run from "01" to "12".
  check(run, "拆分檔名後綴",
        twelve.ok() && twelve->size() == 12 && (*twelve)[0].label == "01" &&
            (*twelve)[11].label == "12");
}

void cases_recent_outputs(SelftestRun& run) {
  const fs::path& t = run.test_folder;
  config::add_recent_outputs({t / "甲.pdf"});
  config::add_recent_outputs({t / "乙.pdf", t / "丙.pdf"});
  // Adding 甲 again moves it to the front instead of duplicating it; within one batch the later
  // path ends up first, so the list reads 甲, 丙, 乙.
  config::add_recent_outputs({t / "甲.pdf"});
  std::vector<std::string> names;
  std::string shown = "[";
  for (const auto& e : config::load_recent_outputs()) {
    std::string name = fs::path(e.path).filename().string();
    // An entry without a file name aborts the run instead of showing up as an empty name.
    if (name.empty()) throw SelftestAbort("最近輸出有一筆沒有檔名：" + e.path);
    shown += (names.empty() ? "\"" : ", \"") + name + "\"";
    names.push_back(name);
  }
  shown += "]";
  check(run, "最近輸出新的在前、不重複 " + shown,
        names == std::vector<std::string>{"甲.pdf", "丙.pdf", "乙.pdf"});

  config::remove_recent_output(t / "丙.pdf");
  auto left = config::load_recent_outputs();
  bool gone = left.size() == 2;
  // After removing one entry exactly two must remain, and none may end in the removed name.
  for (const auto& e : left) gone &= !e.path.ends_with("丙.pdf");
  check(run, "最近輸出單筆移除", gone);

  config::clear_recent_outputs();
  check(run, "最近輸出清空", config::load_recent_outputs().empty());
}

// The print-to-file printer is part of the platform layer here, so it is
// always present; its name comes from the platform, never a literal.
void cases_printing(SelftestRun& run) {
  // The mixed document, built from both test documents, is expected to have a portrait first page
  // and a landscape second page.
  const fs::path mixed = write_mixed_orientation_pdf(run.test_folder, doc_a(run), doc_b(run));
  const fs::path printed = run.test_folder / "印.pdf";
  config::PrintSettings settings;
  settings.printer_name = std::string(platform::kPrintToFilePrinter);
  settings.copies = 1;
  // printed is given as the file that the print-to-file printer writes.
  auto result = print::print_pdf_to_printer(mixed, "自測", settings, printed);
  util::Status status = util::Ok{};
  if (!result.ok()) status = result.error();
  report_selftest_case(run, "列印輸出", status);

  // A printer may hand the file over after the call returns: wait for it,
  // also after a failed print.
  std::optional<engine::PdfDoc> doc;
  // Up to 50 tries 200 ms apart, about 10 seconds, until the file opens; the loop runs even after
  // a failed print so the check still reports.
  for (int i = 0; i < 50 && !doc; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto d = engine::open_pdf_file(printed); d.ok()) doc = std::move(d.value());
  }
  // The lower-left region of the landscape second page must also carry some ink.
  check(run, "直式橫式混合頁正確",
        doc && engine::page_count(*doc) == 2 && portrait(*doc, 0) && landscape(*doc, 1) &&
            ink_ratio_in_region(*doc, 1, 0.0f, 0.7f, 0.3f, 1.0f) > 0.001f);
}

void cases_context_menu(SelftestRun& run) {
  // With the callback answering false for every kind and the second argument false, no extension
  // may be offered; with true there, all nine are.
  check(run, "右鍵：沒 Office 也沒 LibreOffice 就全部隱藏",
        office::context_menu_extensions(no_office_available, false).empty());
  // Only the word-processing kind must yield docx, doc and rtf, in that order.
  check(run, "右鍵：只有 Word 就只放 Word 檔",
        office::context_menu_extensions(only_word_available, false) ==
            std::vector<std::string>{"docx", "doc", "rtf"});
  check(run, "右鍵：有 LibreOffice 就全部顯示",
        office::context_menu_extensions(no_office_available, true).size() == 9);

  // A callback for load_config that always answers false, as in the other settings cases.
  const auto no_entry = [] { return false; };
  config::AppConfig cfg = config::load_config(no_entry);
  cfg.menu = true;
  config::save_config(cfg);
  // The menu flag must survive a save and a fresh load.
  check(run, "右鍵選單的選擇記在設定檔", config::load_config(no_entry).menu);
}

void cases_virtual_printers(SelftestRun& run) {
  using Names = std::vector<std::string>;
  // With nothing turned off, both base printers and the sample set's printer are wanted, in this
  // order.
  check(run, "印表機：全部都要",
        printers_with_sample_set({}) == Names{"Quorvel PDF", "Quorvel PDF-快存", "Quorvel PDF-甲"});
  // Turning off 19162 drops only the quick-save printer; the set printer stays.
  check(run, "印表機：單獨移除快存，組合還在",
        printers_with_sample_set({19162}) == Names{"Quorvel PDF", "Quorvel PDF-甲"});
  // Turning off 19161 drops only the plain printer.
  check(run, "印表機：單獨移除Quorvel PDF",
        printers_with_sample_set({19161}) == Names{"Quorvel PDF-快存", "Quorvel PDF-甲"});

  const auto no_entry = [] { return false; };
  config::AppConfig cfg = config::load_config(no_entry);
  // base_off must come back unchanged after a save and a load; it is then cleared and saved again,
  // so the stored settings turn no printer off.
  cfg.base_off = {19162};
  config::save_config(cfg);
  cfg = config::load_config(no_entry);
  check(run, "單獨移除的記得住", cfg.base_off == std::vector<uint16_t>{19162});
  cfg.base_off.clear();
  config::save_config(cfg);
}

void cases_orientation(SelftestRun& run) {
  const fs::path mixed = write_mixed_orientation_pdf(run.test_folder, doc_a(run), doc_b(run));
  const std::vector<config::PageRef> pages = {{mixed, 0, 0}, {mixed, 1, 0}};
  // orient 1 must make every page portrait and orient 2 every page landscape; each result goes to
  // its own file named after the value.
  for (auto [orient, word] : {std::pair<uint8_t, const char*>{1, "直式"}, {2, "橫式"}}) {
    config::OutputOptions o = config::default_output_options();
    o.orient = orient;
    const fs::path out = run.test_folder / ("方向" + std::to_string(orient) + ".pdf");
    report_selftest_case(run, std::string("全部") + word,
                         as_status(engine::run_output_pipeline_plain(pages, o, out)));
    auto doc = engine::open_pdf_file(out);
    bool right = doc.ok() && engine::page_count(*doc) == 2;
    for (int i = 0; right && i < 2; ++i)
      right = orient == 1 ? portrait(*doc, i) : landscape(*doc, i);
    check(run, std::string("全部") + word + "：每頁方向都對、頁數不變", right);
  }
  // The run with default options is not reported; only its file is checked, and page 0 must stay
  // portrait and page 1 landscape.
  const fs::path kept = run.test_folder / "方向0.pdf";
  (void)engine::run_output_pipeline_plain(pages, config::default_output_options(), kept);
  auto doc = engine::open_pdf_file(kept);
  check(run, "照原稿不轉",
        doc.ok() && engine::page_count(*doc) >= 2 && portrait(*doc, 0) && landscape(*doc, 1));
}

void cases_quick_sets(SelftestRun& run) {
  const fs::path& t = run.test_folder;
  // The record saved by the settings cases, with what the agent cases need.
  config::AppConfig cfg = config::load_config([] { return false; });
  cfg.dir = t.string();
  cfg.rule = "快存_{名稱}";
  cfg.watch_on = true;
  cfg.watch_in = (t / "監看 來源").string();
  cfg.watch_out = (t / "監看 輸出").string();
  cfg.watch_orient = 2;
  std::error_code ec;
  // Only the input folder is created here; a failure aborts the run with the system's message.
  fs::create_directories(cfg.watch_in, ec);
  if (ec || !fs::is_directory(cfg.watch_in))
    throw SelftestAbort("無法建立監看資料夾 " + cfg.watch_in + "：" + ec.message());
  config::save_config(cfg);

  config::QuickSet set;
  // The same port as the sample set in the printer-planning case.
  set.port = 19163;
  set.name = "加浮水印";
  set.folder = (t / "組合 資料夾").string();
  set.rule = "組_{名稱}";
  set.options = config::default_output_options();
  set.options.wm_on = true;
  set.options.orient = 2;
  // The stored list is replaced by this single set.
  config::save_quick_sets({set});
  const auto loaded = config::load_quick_sets();
  // The printer name must be the set-printer prefix followed by the set's name.
  check(run, "快存組合存回來一樣",
        !loaded.empty() && loaded[0].name == "加浮水印" && loaded[0].options.wm_on &&
            loaded[0].options.orient == 2 &&
            std::string(printers::kSetPrinterPrefix) + loaded[0].name == "Quorvel PDF-加浮水印");
  // check_quick_set_name returns a value when it refuses a name: a colon is refused, a name
  // already in the loaded list is refused, and a new name passes.
  check(run, "快存組合名稱檢查",
        config::check_quick_set_name("a:b", {}).has_value() &&
            config::check_quick_set_name("加浮水印", loaded).has_value() &&
            !config::check_quick_set_name("存到桌面", {}).has_value());
}

}  // namespace selftest
