// The virtual printers as CUPS queues: planning, installation, removal and
// the listing the window's probe reads.
//
// Each virtual printer is a queue named by its port ("Quorvel_PDF" for 19161,
// "Quorvel_PDF-快存" for 19162, "Quorvel_PDF-<port>" for a quick-save set)
// whose device is socket://127.0.0.1:<port>, whose printer-info is the name
// users see ("Quorvel PDF", "Quorvel PDF-<set name>") and whose
// printer-location is the port marker "ZEDID_<port>". CUPS has no port
// objects: the marker stands in for the port, so creating and deleting a
// port costs nothing.
//
// install_virtual_printers and remove_all_virtual_printers run in the
// elevated child on its one thread; list_local_printers and the planning
// functions are pure or read-only and serve any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/printer_ports.h"
#include "util/result.h"

namespace printers {

inline constexpr std::string_view kPortPrefix = "ZEDID_";
inline constexpr std::string_view kSetPrinterPrefix = "Quorvel PDF-";

// The CUPS port name of one of our printers: "ZEDID_<port>".
std::string own_port_name(uint16_t port);

// One printer to have.
struct PrinterSpec {
  std::string name;       // the display name, "Quorvel PDF-甲"
  std::string port_name;  // "ZEDID_19163"
  uint16_t port = 0;
};

struct BasePrinter {
  const char* name;
  const char* port_name;
  uint16_t port;
};
inline constexpr BasePrinter kBasePrinterTable[] = {
    {"Quorvel PDF", "ZEDID_19161", config::kMainPort},
    {"Quorvel PDF-快存", "ZEDID_19162", config::kQuickPort},
};

// One printer the spooler lists.
struct InstalledPrinter {
  std::string name;  // display name: printer-info, else the queue name
  std::string
      port_name;      // our marker when printer-location begins with "ZEDID_", else the device URI
  std::string queue;  // the CUPS queue name
};

// What one "<port>:<set name>" argument asks for.
struct SetRow {
  uint16_t port = 0;
  std::string name;  // the whole printer name, "Quorvel PDF-" + set name
};

// "+19163", "019163", "19163" -> 19163; anything else (empty, "-1", "+",
// above 65535, other characters) -> none.
std::optional<uint16_t> parse_port_number(std::string_view text);
std::optional<SetRow> parse_quick_printer_arg(std::string_view arg);
std::optional<uint16_t> parse_off_port_arg(std::string_view arg);
std::vector<SetRow> collect_quick_printer_args(const std::vector<std::string>& args);
std::vector<uint16_t> collect_off_port_args(const std::vector<std::string>& args);

// Base printers not switched off, in table order, then one row per set row.
// Duplicates are neither removed nor refused.
std::vector<PrinterSpec> build_wanted_printer_list(const std::vector<SetRow>& sets,
                                                   const std::vector<uint16_t>& off);

// The elevated child's own check of what it was given, before anything is
// changed: port 0 and printer names with control characters, invalid UTF-8
// or more than 127 bytes (the longest printer-info CUPS keeps) are refused.
util::Status validate_set_rows(const std::vector<SetRow>& sets);

// "Quorvel_PDF", "Quorvel_PDF-快存", "Quorvel_PDF-<port>".
std::string queue_name_for_port(uint16_t port);

// Whether a port name is one of ours (prefix compared byte for byte).
bool is_own_port(std::string_view port_name);

// Every queue of the scheduler, in its order; empty when CUPS cannot be
// reached.
std::vector<InstalledPrinter> list_local_printers();

// The --admin-install job: brings our queues in line with the wanted list.
util::Status install_virtual_printers(const std::vector<SetRow>& sets,
                                      const std::vector<uint16_t>& off);

// The --admin-remove job: removes every queue on one of our ports.
util::Status remove_all_virtual_printers();

// The texts of the jobs' failures.
inline constexpr const char* kNoSpoolerText =
    "這台電腦沒有可用的 CUPS 列印服務（需要安裝並啟動 cups 與 cups-filters 套件）";
// "{}失敗（{}）"
std::string step_failure(std::string_view step, std::string_view error);

}  // namespace printers
