// Cases: the background agent played against like a print spooler, the
// watch folder, and the agent's listening address.
//
// One agent child serves all three groups. It is started here with the run's
// environment (its data folder, no tray or window, listeners moved by 100),
// dies with this process, and is killed and reaped on every way out of the
// block, an aborted run included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "pdfium/pdfium_api.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "selftest/agent_child.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/ink_probe.h"
#include "selftest/net_probes.h"
#include "selftest/probes.h"
#include "selftest/test_documents.h"
#include "util/result.h"

namespace selftest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The agent's listeners with ZEDID_PORT=19261: normal, quick save, and the
// quick-save set of port 19163.
constexpr uint16_t kNormalPort = 19261;
constexpr uint16_t kQuickPort = 19262;
constexpr uint16_t kSetPort = 19263;

constexpr auto kPollPeriod = 250ms;
constexpr auto kListenDeadline = 20s;  // the set's listener waits for the supervisor's pass
constexpr auto kSaveDeadline = 20s;
constexpr auto kWatchDeadline = 60s;  // a cold headless browser on a busy machine

// Polls cond every period until it holds or the deadline passes.
template <class Cond>
bool poll_until(Cond cond, std::chrono::milliseconds deadline,
                std::chrono::milliseconds period = kPollPeriod) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(period);
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  if (ec) throw SelftestAbort("無法列出 " + folder.string() + "：" + ec.message());
  return out;
}

size_t count_part_files(const fs::path& work) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().extension() == ".part";
  return n;
}

engine::PdfDoc open_or_abort(const fs::path& p) {
  auto d = engine::open_pdf_file(p);
  if (!d.ok()) throw SelftestAbort("無法開啟 " + p.string() + "：" + d.error().text);
  return std::move(d.value());
}

bool all_pages_landscape(const engine::PdfDoc& doc) {
  const uint32_t n = engine::page_count(doc);
  for (uint32_t i = 0; i < n; ++i) {
    auto s = engine::page_size(doc, static_cast<int>(i));
    if (!(s.width > s.height)) return false;
  }
  return n > 0;
}

void intake_and_quick_save(SelftestRun& run, AgentChild& agent) {
  const fs::path& t = run.test_folder;
  const std::string d = read_bytes(t / "甲 一.pdf");
  if (d.size() < 40) throw SelftestAbort("甲 一.pdf 太短");
  agent.wait_listening(kNormalPort, kListenDeadline);
  for (const std::string& stream :
       {d, d, d, std::string("not a pdf at all"), d.substr(0, d.size() - 40), std::string()})
    send_to_local_port(kNormalPort, stream);

  // The listener takes connections one after another. Settled: three jobs
  // in the inbox, no connection waiting, no job being received, and still so
  // one poll later, so a bad stream accepted late would have shown.
  const fs::path inbox = run.data_folder / "inbox";
  const fs::path work = run.data_folder / "work";
  int quiet_polls = 0;
  poll_until(
      [&] {
        std::error_code ec;
        size_t in_inbox = 0;
        for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec))
          ++in_inbox;
        bool quiet = in_inbox >= 3 &&
                     accept_queue(list_listening_tcp(), kNormalPort).value_or(0) == 0 &&
                     count_part_files(work) == 0;
        quiet_polls = quiet ? quiet_polls + 1 : 0;
        return quiet_polls >= 2;
      },
      kSaveDeadline);
  const auto received = entries_of(inbox);
  check(run, "連續三份都收到，壞的、半份的、空的都不收", received.size() == 3);
  bool same = true;
  for (const auto& p : received) same &= read_bytes(p) == d;
  check(run, "收到的內容完全一致", same);

  agent.wait_listening(kQuickPort, kListenDeadline);
  send_to_local_port(kQuickPort, d);
  const fs::path quick = t / "快存_未命名.pdf";
  poll_until([&] { return is_file(quick); }, kSaveDeadline);
  auto quick_bytes = platform::read_file(quick);
  check(run, "快存直接存到指定資料夾", quick_bytes.ok() && *quick_bytes == d);

  // The set's listener appears once the agent has read presets.txt.
  agent.wait_listening(kSetPort, kListenDeadline);
  send_to_local_port(kSetPort, d);
  const fs::path set_file = t / "組合 資料夾" / "組_未命名.pdf";
  poll_until([&] { return is_file(set_file); }, kSaveDeadline);
  check(run, "快存組合：存到它自己的資料夾、用它的檔名規則", is_file(set_file));
  auto saved = engine::open_pdf_file(set_file);
  check(run, "快存組合：套用它的效果（浮水印）",
        saved.ok() && ink_ratio_in_region(*saved, 0, 0.3f, 0.4f, 0.7f, 0.6f) > 0.01f);
  const engine::PdfDoc source = open_or_abort(t / "甲 一.pdf");
  const auto src_size = engine::page_size(source, 0);
  bool turned = saved.ok() && engine::page_count(*saved) > 0;
  if (turned) {
    const auto out_size = engine::page_size(*saved, 0);
    turned = src_size.width < src_size.height && out_size.width > out_size.height;
  }
  check(run, "快存組合：套用它的方向（直式原稿存成橫式）", turned);

  // The quick-save child records the output right after placing it.
  bool recorded = poll_until(
      [&] {
        auto recent = config::load_recent_outputs();
        return !recent.empty() && config::same_path(recent.front().path, set_file.string());
      },
      5s);
  check(run, "快存也記進最近輸出", recorded);
}

void watch_folder(SelftestRun& run) {
  const fs::path& t = run.test_folder;
  const fs::path in = t / "監看 來源";
  const fs::path out = t / "監看 輸出";
  write_bytes(in / "監看甲.pdf", read_bytes(t / "甲 一.pdf"));
  write_bytes(in / "監看乙.txt", "監看資料夾的文字檔");
  write_bytes(in / "不要動.zip", "PK");
  write_bytes(in / "~$暫存.docx", "x");

  const fs::path out_a = out / "快存_監看甲.pdf";
  const fs::path out_b = out / "快存_監看乙.pdf";
  poll_until([&] { return is_file(out_a) && is_file(out_b); }, kWatchDeadline);
  auto a = engine::open_pdf_file(out_a);
  auto b = engine::open_pdf_file(out_b);
  check(run, "監看：PDF 與文字檔都轉好放到輸出資料夾", a.ok() && b.ok());
  check(run, "監看：照它的方向設定（直式原稿轉成橫式）",
        a.ok() && b.ok() && all_pages_landscape(*a) && all_pages_landscape(*b));

  // The sources move after their outputs are placed.
  const fs::path done = in / "已轉檔";
  bool moved = poll_until(
      [&] {
        return is_file(done / "監看甲.pdf") && is_file(done / "監看乙.txt") &&
               !is_file(in / "監看甲.pdf");
      },
      5s);
  check(run, "監看：原檔移到「已轉檔」", moved);
  check(run, "監看：不支援的、暫存檔不碰",
        is_file(in / "不要動.zip") && is_file(in / "~$暫存.docx"));
}

void listening_address(SelftestRun& run, AgentChild& agent) {
  const auto sockets = list_listening_tcp();
  bool loopback_only = true;
  for (uint16_t port : {kNormalPort, kQuickPort, kSetPort})
    loopback_only &= only_loopback_listens(sockets, port);
  check(run, "只聽本機位址", loopback_only);
  agent.stop();
}

}  // namespace

void cases_agent(SelftestRun& run) {
  AgentChild agent(platform::own_executable_path(), {kNormalPort, kQuickPort, kSetPort});
  intake_and_quick_save(run, agent);
  watch_folder(run);
  listening_address(run, agent);
}

}  // namespace selftest
