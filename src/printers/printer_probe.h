// The window's two printer jobs: the probe that reports which printers exist
// and whether our virtual printers are ready, and the elevation job that runs
// the --admin-install / --admin-remove child and reports its outcome.
//
// Each runs on a one-shot thread of the window with its own copies of what it
// needs, reports through callbacks (which must be safe to call from that
// thread) and keeps nothing between runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/shared_types.h"
#include "printers/virtual_printers.h"

namespace printers {

// (printer name, port name) of every printer on one of our ports.
using QuickSavePrinters = std::vector<std::pair<std::string, std::string>>;

struct ProbeReport {
  config::PrinterList list;
  config::PrinterState state;
  QuickSavePrinters quick;
};

// What one listing means. default_display: the default printer's name as
// listed, empty when there is none.
ProbeReport evaluate_printers(const std::vector<InstalledPrinter>& printers,
                              const std::string& default_display,
                              const std::vector<uint16_t>& base_off);

struct ProbeSink {
  std::function<void(config::PrinterList)> printer_list;
  std::function<void(config::PrinterState)> printer_state;
  std::function<void(QuickSavePrinters)> quick_save_printers;
  std::function<void()> repaint;
};

// The probe: one listing (so the three reports agree), base_off from
// config.txt, then PrinterList, PrinterState and QuickSavePrinters in that
// order and a repaint.
void printer_status_thread(ProbeSink sink);

// The child's arguments after the executable: the mode option, the result
// path, and for an installation the request's extra arguments, each its own
// argument.
std::vector<std::string> elevated_args(const config::ElevationRequest& request,
                                       const std::filesystem::path& result_path);

// Runs our executable with args and waits up to timeout. The exit code, or
// none when the child could not be started (pkexec's 126 and 127: declined
// or failed), or 259 when it still runs at the deadline (it is left running).
using Elevator = std::function<std::optional<uint32_t>(const std::vector<std::string>& args,
                                                       std::chrono::milliseconds timeout)>;

// Directly when we are root or in the CUPS admin group "lpadmin", else
// through pkexec with an argument vector. exe: our executable unless given.
std::optional<uint32_t> run_elevated(const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout,
                                     const std::filesystem::path& exe = {});

inline constexpr std::chrono::milliseconds kElevationTimeout{300000};
// The message of a set-up that could not ask for consent at all.
inline constexpr const char* kNoPkexecText = "找不到 pkexec（請安裝 pkexec 套件），未做任何變更";
inline constexpr uint32_t kStillRunning = 259;

// The elevation job: result path in work, run, read and delete the result
// file, reply with SetupResult, repaint.
// elevator: run_elevated unless given.
void elevation_thread(config::ElevationRequest request, const Elevator& elevator = {});

}  // namespace printers
