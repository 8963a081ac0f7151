/*
 * Plans, installs and removes the virtual printers as CUPS queues, and lists what the scheduler
 * holds. Command-line arguments become SetRow values through the parse and collect functions.
 * build_wanted_printer_list merges those rows with the base table, and validate_set_rows checks
 * names and ports before anything changes. install_virtual_printers walks the wanted list,
 * fetching the queue list afresh for each row. It keeps matching queues, takes over or creates
 * missing ones, rolls back the queues it created on any failure, and ends by deleting our queues
 * that no row wants.
 */
#include "printers/virtual_printers.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "config/printer_ports.h"
#include "platform/cups.h"
#include "util/text_fill.h"
#include "util/users.h"
#include "util/utf8.h"

namespace printers {

// Used both for set rows and for comparison against InstalledPrinter.port_name: port 19163 gives
// "ZEDID_19163".
std::string own_port_name(uint16_t port) { return std::string(kPortPrefix) + std::to_string(port); }

namespace {

using util::make_error;

constexpr const char* kConflictText = "已經有一台叫「{}」的印表機，但不是本程式建立的，請先改名";
constexpr const char* kBadNameText = "印表機名稱「{}」含有控制字元或太長，無法建立";
constexpr const char* kBadPortText = "連接埠 {} 不能用來建立印表機";
constexpr const char* kStepAdd = "新增印表機";
constexpr const char* kStepDelete = "移除印表機";
// cups-filters' PDF filter: without it the queue could not take text or images.
constexpr const char* kPdfFilter = "/usr/lib/cups/filter/pdftopdf";
// IPP text(127): a longer printer-info is cut by the scheduler.
constexpr size_t kMaxInfoBytes = 127;

InstalledPrinter from_queue(const platform::CupsQueue& q) {
  InstalledPrinter p;
  p.name = q.display_name();
  // A queue counts as ours only through printer-location. A foreign queue falls back to its device
  // URI, which is_own_port then rejects.
  p.port_name = is_own_port(q.location) ? q.location : q.device_uri;
  p.queue = q.name;
  return p;
}

util::Result<std::vector<InstalledPrinter>> listing() {
  // Scheduler errors pass through unchanged, and queues keep the order list_cups_queues returns.
  auto queues = platform::list_cups_queues();
  if (!queues) return queues.error();
  std::vector<InstalledPrinter> out;
  for (const auto& q : *queues) out.push_back(from_queue(q));
  return out;
}

// The user the queues are for: who asked pkexec for us, else who runs us.
std::string invoking_user_name() {
  // pkexec_uid is tried first, so an elevated child grants access to the user who asked rather
  // than to root. An unknown uid yields an empty name, and install then sets no allowed users.
  const auto user = util::user_by_uid(util::pkexec_uid().value_or(getuid()));
  return user ? user->name : std::string();
}

// Queues made before their PPD turned the SNMP supply query off get the
// current PPD; nothing else of theirs changes.
util::Status bring_ppd_in_line(const std::string& queue) {
  auto ppd = platform::cups_queue_ppd(queue);
  // The PPD is kept only when it could be read and already skips the query. An unreadable PPD is
  // also replaced with the passthrough one.
  if (ppd && platform::ppd_skips_snmp_query(ppd.value())) return util::Ok{};
  return platform::replace_cups_queue_ppd(queue, platform::passthrough_ppd());
}

// The filter file is checked first and short-circuits the reachability test of the scheduler.
bool spooler_ready() { return access(kPdfFilter, X_OK) == 0 && platform::cups_reachable(); }

void roll_back_created_printers(const std::vector<std::string>& created_queues) {
  // Best effort: a failed delete is ignored, so the remaining queues are still tried and the
  // caller reports the first error.
  for (const auto& q : created_queues) (void)platform::delete_cups_queue(q);
}

util::Status delete_printer(const InstalledPrinter& p) {
  auto done = platform::delete_cups_queue(p.queue);
  if (!done) return make_error(step_failure(kStepDelete, done.error().text));
  return util::Ok{};
}

}  // namespace

std::string step_failure(std::string_view step, std::string_view error) {
  return std::string(step) + "失敗（" + std::string(error) + "）";
}

// One leading '+' is dropped. The bound is tested after each digit, so v never exceeds 65535*10+9
// and cannot overflow. Trace for "+019163": 0, 1, 19, 191, 1916, 19163. A '-' or a second '+'
// fails the digit test. Port 0 passes here and is refused by validate_set_rows.
std::optional<uint16_t> parse_port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::optional<SetRow> parse_quick_printer_arg(std::string_view arg) {
  // Splits at the first colon, so "19163:甲:乙" gives port 19163 and the name prefix + "甲:乙". An
  // empty set name is accepted here. "off:19163" yields none because "off" is not a number, which
  // keeps the two argument kinds apart.
  const size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port_number(arg.substr(0, colon));
  if (!port) return std::nullopt;
  return SetRow{*port, std::string(kSetPrinterPrefix) + std::string(arg.substr(colon + 1))};
}

std::optional<uint16_t> parse_off_port_arg(std::string_view arg) {
  const size_t colon = arg.find(':');
  // Only the exact lower-case "off" counts. "off:" with nothing after it fails inside
  // parse_port_number.
  if (colon == std::string_view::npos || arg.substr(0, colon) != "off") return std::nullopt;
  return parse_port_number(arg.substr(colon + 1));
}

std::vector<SetRow> collect_quick_printer_args(const std::vector<std::string>& args) {
  std::vector<SetRow> out;
  // Arguments that do not parse are skipped silently, and the order of the rest is kept.
  for (const auto& a : args)
    if (auto row = parse_quick_printer_arg(a)) out.push_back(std::move(*row));
  return out;
}

std::vector<uint16_t> collect_off_port_args(const std::vector<std::string>& args) {
  std::vector<uint16_t> out;
  for (const auto& a : args)
    if (auto port = parse_off_port_arg(a)) out.push_back(*port);
  return out;
}

std::vector<PrinterSpec> build_wanted_printer_list(const std::vector<SetRow>& sets,
                                                   const std::vector<uint16_t>& off) {
  std::vector<PrinterSpec> out;
  for (const auto& b : kBasePrinterTable) {
    bool switched_off = false;
    // An off port drops only a base printer on that port. An off port matching no base printer
    // does nothing, and set rows are never filtered by it.
    for (uint16_t p : off) switched_off |= (p == b.port);
    if (!switched_off) out.push_back({b.name, b.port_name, b.port});
  }
  for (const auto& s : sets) out.push_back({s.name, own_port_name(s.port), s.port});
  return out;
}

util::Status validate_set_rows(const std::vector<SetRow>& sets) {
  for (const auto& s : sets) {
    if (s.port == 0) return make_error(util::fill(kBadPortText, "0"));
    // clean collects every rule: valid UTF-8, at most kMaxInfoBytes bytes, no C0 control or DEL
    // (bytes at 0x80 and above pass this loop), and no C1 control.
    bool clean = util::is_valid_utf8(s.name) && s.name.size() <= kMaxInfoBytes;
    for (unsigned char c : s.name) clean &= (c >= 0x20 && c != 0x7f);
    // C1 controls (U+0080..U+009F) are two bytes, 0xC2 then 0x80..0x9F.
    for (size_t i = 0; i + 1 < s.name.size(); ++i)
      clean &= !(static_cast<unsigned char>(s.name[i]) == 0xC2 &&
                 static_cast<unsigned char>(s.name[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(s.name[i + 1]) <= 0x9F);
    if (!clean) {
      // The name in the message is made printable: passed through lossy_utf8, line breaks
      // flattened, then any remaining control byte becomes '?'.
      std::string shown = util::flatten_line_breaks(util::lossy_utf8(s.name));
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      return make_error(util::fill(kBadNameText, shown));
    }
  }
  return util::Ok{};
}

std::string queue_name_for_port(uint16_t port) {
  if (port == config::kMainPort) return "Quorvel_PDF";
  if (port == config::kQuickPort) return "Quorvel_PDF-快存";
  // The two base ports have fixed names; any other port, say 19163, gives "Quorvel_PDF-19163".
  return "Quorvel_PDF-" + std::to_string(port);
}

bool is_own_port(std::string_view port_name) {
  // substr clamps to the string's length, so a shorter name just compares unequal instead of
  // throwing.
  return port_name.substr(0, kPortPrefix.size()) == kPortPrefix;
}

std::vector<InstalledPrinter> list_local_printers() {
  auto l = listing();
  // A listing failure becomes an empty list. Callers that must tell the two apart use listing()
  // instead, as remove_all_virtual_printers does.
  return l ? std::move(l.value()) : std::vector<InstalledPrinter>{};
}

util::Status install_virtual_printers(const std::vector<SetRow>& sets,
                                      const std::vector<uint16_t>& off) {
  // Checked before any change, so a missing spooler leaves every queue untouched.
  if (!spooler_ready()) return make_error(kNoSpoolerText);
  const std::string user = invoking_user_name();
  const std::vector<PrinterSpec> wanted = build_wanted_printer_list(sets, off);
  std::vector<std::string> created;  // queue names added by this run

  for (const auto& row : wanted) {
    // Listed afresh per row, so queues added for earlier rows are seen.
    auto printers = listing();
    if (!printers) {
      roll_back_created_printers(created);
      return make_error(step_failure(kStepAdd, printers.error().text));
    }
    const InstalledPrinter* same_name = nullptr;
    for (const auto& p : *printers)
      if (p.name == row.name) {
        same_name = &p;
        break;
      }
    if (same_name) {
      // Same name on the same port marker is already ours. It is updated in place, never recreated
      // and never put in created, so a later failure does not delete it.
      if (same_name->port_name == row.port_name) {
        // Queues made by earlier versions dropped a job whose transfer
        // failed; they get the current error policy.
        auto policy =
            platform::set_cups_queue_error_policy(same_name->queue, platform::kRetryErrorPolicy);
        if (!policy) {
          roll_back_created_printers(created);
          return make_error(step_failure(kStepAdd, policy.error().text));
        }
        if (auto s = bring_ppd_in_line(same_name->queue); !s) {
          roll_back_created_printers(created);
          return make_error(step_failure(kStepAdd, s.error().text));
        }
        continue;
      }
      // Same display name on a different port: the run stops with a conflict rather than leave two
      // printers sharing one name.
      roll_back_created_printers(created);
      return make_error(util::fill(kConflictText, row.name));
    }
    // Adding a queue whose name exists in another letter case changes that
    // queue: only one of ours may be changed so.
    const std::string queue = queue_name_for_port(row.port);
    const InstalledPrinter* same_queue = nullptr;
    for (const auto& p : *printers)
      if (util::equal_ignoring_ascii_case(p.queue, queue)) same_queue = &p;
    // A differently cased queue off our ports is refused. One of ours is reused under its existing
    // spelling, so "quorvel_pdf" on our port would be modified rather than joined by a new queue.
    if (same_queue && !is_own_port(same_queue->port_name)) {
      roll_back_created_printers(created);
      return make_error(util::fill(kConflictText, row.name));
    }

    platform::QueueSetup setup;
    setup.name = same_queue ? same_queue->queue : queue;
    // Jobs go to the local agent's TCP listener on the row's port.
    setup.device_uri = "socket://127.0.0.1:" + std::to_string(row.port);
    setup.info = row.name;
    setup.location = row.port_name;
    setup.ppd = std::string(platform::passthrough_ppd());
    if (!user.empty()) setup.allowed_users = {user};
    auto added = platform::add_modify_cups_queue(setup);
    if (!added) {
      roll_back_created_printers(created);
      return make_error(step_failure(kStepAdd, added.error().text));
    }
    // Only queues this run brought into being are recorded; a taken-over queue existed before and
    // survives a rollback.
    if (!same_queue) created.push_back(setup.name);
  }

  // Sweep: every queue on one of our ports that no wanted row names goes,
  // with its queued jobs.
  auto printers = listing();
  // From here on, failures no longer roll back: the rows just installed stay, and only the error
  // is returned.
  if (!printers) return make_error(step_failure(kStepDelete, printers.error().text));
  for (const auto& p : *printers) {
    if (!is_own_port(p.port_name)) continue;
    bool is_wanted = false;
    // Both name and port must match a wanted row. Switching the quick port off, for example,
    // leaves its queue unwanted, so it is deleted together with its jobs.
    for (const auto& w : wanted) is_wanted |= (w.name == p.name && w.port_name == p.port_name);
    if (is_wanted) continue;
    std::fprintf(stderr, "Quorvel PDF: removing the queue %s\n", p.queue.c_str());
    // The first failed delete ends the sweep; the queues after it stay.
    if (auto d = delete_printer(p); !d) return d;
  }
  return util::Ok{};
}

util::Status remove_all_virtual_printers() {
  // An unreachable scheduler must not read as "nothing left to remove".
  auto printers = listing();
  // The scheduler's own text is attached as the detail of the no-spooler message.
  if (!printers) return make_error(kNoSpoolerText, printers.error().text);
  for (const auto& p : *printers) {
    if (!is_own_port(p.port_name)) continue;
    if (auto d = delete_printer(p); !d) return d;
  }
  return util::Ok{};
}

}  // namespace printers
