// The print spooler: CUPS through libcups and IPP.
//
// Lists the queues and the default printer, creates, changes and deletes a
// queue, purges its jobs, submits a print job and reads a job's attributes.
// Every call is one or a few blocking IPP requests on libcups' per-thread
// connection, so any thread may call; nothing here keeps state.
//
// The server is libcups' choice: CUPS_SERVER (a socket path or host:port),
// then client.conf, then the local scheduler. libcups reads CUPS_SERVER itself
// on each thread's first request, which is how tests reach a private cupsd.
//
// Failures are values. Their text is the scheduler's own status message with
// the IPP status code, "Forbidden (ipp status 0x0401)"; callers wrap it in
// their step message.
#pragma once

#include <cups/http.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

// libcups' connection (cups/http.h), named here so that callers need not
// include libcups.
typedef struct _http_s http_t;

namespace platform {

// One queue as the scheduler lists it.
struct CupsQueue {
  std::string name;        // the queue name (printer-name); compared ignoring case by CUPS
  std::string info;        // printer-info; may be empty
  std::string location;    // printer-location; may be empty
  std::string device_uri;  // may be empty when the scheduler hides it from us

  // The name users see: printer-info where set, else the queue name.
  const std::string& display_name() const { return info.empty() ? name : info; }
};

// The last libcups failure on this thread, "<message> (ipp status 0x....)".
std::string cups_last_error_text();

// Whether the scheduler answers at all.
bool cups_reachable();

// The scheduler's queues, in its order (by name). No queue is an empty list;
// an unreachable scheduler is an error. `connection`: one the caller opened
// (with its own time-outs), else libcups' per-thread one.
util::Result<std::vector<CupsQueue>> list_cups_queues(http_t* connection = nullptr);

// The default printer's queue name (lpoptions, LPDEST/PRINTER, then the
// scheduler's default); empty when there is none.
std::string default_cups_queue();

// The queue whose display name is `display_name` (first in list order), else
// the queue of that name (ignoring case, as CUPS does). Empty when none.
std::string resolve_cups_queue(const std::vector<CupsQueue>& queues, std::string_view display_name);

// The error policy of our queues: a failed transfer is retried at once on the
// same queue, with no limit on the tries (the socket backend itself waits
// while the agent's port is closed).
inline constexpr std::string_view kRetryErrorPolicy = "retry-current-job";

// Everything CUPS-Add-Modify-Printer sets on one of our queues.
struct QueueSetup {
  std::string name;  // queue name
  std::string device_uri;
  std::string info;      // printer-info
  std::string location;  // printer-location
  std::string ppd;       // the PPD text attached to the queue
  // A job whose transfer failed (the agent restarting) is sent again, never
  // dropped: the agent takes only whole documents, so it arrives once.
  std::string error_policy = std::string(kRetryErrorPolicy);
  std::vector<std::string> allowed_users;  // requesting-user-name-allowed; empty: anyone
};

// Adds the queue, or changes it when a queue of that name (ignoring case)
// exists, enabled and accepting jobs, not shared.
util::Status add_modify_cups_queue(const QueueSetup& setup);

// Changes only the error policy of an existing queue.
util::Status set_cups_queue_error_policy(const std::string& name, std::string_view policy);

// Drops every job of the queue, then deletes the queue.
util::Status delete_cups_queue(const std::string& name);

// Drops every job of the queue.
util::Status purge_cups_jobs(const std::string& name);

// The passthrough PPD our virtual printers carry: PDF goes through
// untouched, and cups-filters turns text, images and PostScript into PDF.
std::string_view passthrough_ppd();

// Whether a PPD tells the socket backend not to query supplies by SNMP.
bool ppd_skips_snmp_query(std::string_view ppd);

// The PPD text the scheduler holds for the queue.
util::Result<std::string> cups_queue_ppd(const std::string& name);

// Replaces only the PPD of an existing queue; its other settings stay.
util::Status replace_cups_queue_ppd(const std::string& name, std::string_view ppd);

// One print job of a single document.
struct CupsJob {
  std::string queue;
  std::string title;  // job-name
  std::string document_format = "application/pdf";
  std::vector<std::pair<std::string, std::string>> options;  // e.g. {"copies", "2"}
};

// Creates the job, sends the document and closes it. Returns the job id. A
// failure after the job was created cancels the job; *created tells the two
// failures apart.
util::Result<int> submit_cups_job(const CupsJob& job, std::string_view document,
                                  bool* created = nullptr);

// The printer that prints into a file: each page of the job becomes a page of
// its own size and orientation in a PDF. A name of the platform, not a CUPS
// queue: it is used only when an output file is given and never listed.
inline constexpr std::string_view kPrintToFilePrinter = "Microsoft Print to PDF";

// What a printer's default media gives the page layout, in points, in
// portrait, and its resolution in dots per inch.
struct PrinterGeometry {
  double width = 0, height = 0;
  double left = 0, bottom = 0, right = 0, top = 0;  // unprintable margins
  int dpi_x = 300, dpi_y = 300;                     // 300 when the printer names none
};

// Whether the queue exists and can be asked (cupsGetNamedDest).
util::Status open_cups_dest(const std::string& queue);

// The default media and resolution (cupsCopyDestInfo, cupsGetDestMediaDefault).
util::Result<PrinterGeometry> cups_printer_geometry(const std::string& queue);

// A job's attributes as text (ippAttributeString), e.g. "job-state" ->
// "completed", "copies" -> "3", "sides" -> "two-sided-long-edge".
util::Result<std::map<std::string, std::string>> cups_job_attributes(int job_id);

// A queue's attributes as text, like cups_job_attributes.
util::Result<std::map<std::string, std::string>> cups_printer_attributes(const std::string& name);

}  // namespace platform
