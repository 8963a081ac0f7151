/*
 * Wraps libcups for the spooler: each function builds an IPP request, sends it on libcups'
 * per-thread connection and turns a failing status into an error holding cups_last_error_text.
 * Requests, destinations and option arrays are held by small RAII owners, so early returns free
 * them. Queue changes go to /admin/ as CUPS-Add-Modify-Printer, with a PPD sent as the request's
 * document from an in-memory file; listings and attribute reads go to / and walk the response
 * attribute by attribute. A job is created, its document streamed, then finished, and is cancelled
 * when a step after creation fails.
 */
#include "platform/cups.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>

#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace platform {
namespace {

using util::make_error;

// An IppPtr frees a request or response on every path; release() hands it to the libcups calls
// that free it themselves.
struct IppDeleter {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// cupsGetNamedDest yields one destination, so it is freed as an array of one.
struct DestDeleter {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};

// cupsAddOption may reallocate the array and returns the new count; keeping both lets the
// destructor free whatever was built, even on an early return.
struct OptionsHolder {
  int count = 0;
  cups_option_t* options = nullptr;
  ~OptionsHolder() { cupsFreeOptions(count, options); }
};

std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", name.c_str());
  return uri;
}

// Statuses up to IPP_STATUS_OK_CONFLICTING are the successful ones; anything above counts as
// failure.
bool failed_status() { return cupsLastError() > IPP_STATUS_OK_CONFLICTING; }

util::Error last_error() { return make_error(cups_last_error_text()); }

// Only the first value is read; a missing attribute or a value with no string gives an empty
// string.
std::string attr_text(ipp_attribute_t* a) {
  if (!a) return {};
  const char* s = ippGetString(a, 0, nullptr);
  return s ? s : "";
}

// A request that takes only the printer's URI and who asks.
IppPtr printer_request(ipp_op_t op, const std::string& name) {
  IppPtr req(ippNewRequest(op));
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri(name).c_str());
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return req;
}

util::Status do_admin_request(IppPtr req, int infile = -1) {
  // cupsDoIORequest frees the request.
  IppPtr resp(cupsDoIORequest(CUPS_HTTP_DEFAULT, req.release(), "/admin/", infile, -1));
  // A response can come back carrying an error status, so both a null response and the thread's
  // last status are checked.
  if (!resp || failed_status()) return last_error();
  return util::Ok{};
}

// The PPD travels as the request's document; an in-memory file spares a
// temporary file in a shared folder.
util::Status send_with_ppd(IppPtr req, std::string_view text) {
  // The in-memory file is never visible in a folder; UniqueFd closes it on every return.
  util::UniqueFd ppd(memfd_create("quorvel-ppd", MFD_CLOEXEC));
  if (ppd.get() < 0) return make_error(util::os_error_text(errno));
  size_t done = 0;
  // Partial writes continue from where they stopped and EINTR is retried; a write of zero bytes
  // counts as failure so the loop cannot spin.
  while (done < text.size()) {
    ssize_t n = write(ppd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(util::os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  // Writing left the offset at the end; rewinding lets the request read the PPD from its first
  // byte.
  lseek(ppd.get(), 0, SEEK_SET);
  return do_admin_request(std::move(req), ppd.get());
}

}  // namespace

std::string cups_last_error_text() {
  char code[32];
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(cupsLastError()));
  const char* msg = cupsLastErrorString();
  // With no message from libcups, ippErrorString's name for the status code stands in.
  std::string text = msg && *msg ? msg : ippErrorString(cupsLastError());
  return text + " (ipp status " + code + ")";
}

// Reachability means a full CUPS-Get-Printers round trip succeeds; no queues still counts as
// reachable.
bool cups_reachable() { return list_cups_queues().ok(); }

util::Result<std::vector<CupsQueue>> list_cups_queues(http_t* connection) {
  static const char* const kWanted[] = {"printer-name", "printer-info", "printer-location",
                                        "device-uri"};
  IppPtr req(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
  ippAddStrings(req.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  IppPtr resp(cupsDoRequest(connection ? connection : CUPS_HTTP_DEFAULT, req.release(), "/"));
  // A scheduler without any queue answers "not found".
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<CupsQueue>{};
  if (!resp || failed_status()) return last_error();

  std::vector<CupsQueue> out;
  CupsQueue cur;
  bool in_printer = false;
  // flush ends the current printer, keeping it only if printer attributes with a name were seen,
  // then resets for the next one.
  auto flush = [&] {
    if (in_printer && !cur.name.empty()) out.push_back(cur);
    cur = CupsQueue{};
    in_printer = false;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a; a = ippNextAttribute(resp.get())) {
    const char* name = ippGetName(a);
    if (!name) {  // a separator between printers
      flush();
      continue;
    }
    // Attributes outside the printer group, such as the leading operation attributes, neither fill
    // nor start a printer.
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    in_printer = true;
    std::string_view n = name;
    if (n == "printer-name")
      cur.name = attr_text(a);
    else if (n == "printer-info")
      cur.info = attr_text(a);
    else if (n == "printer-location")
      cur.location = attr_text(a);
    else if (n == "device-uri")
      cur.device_uri = attr_text(a);
  }
  // The last printer has no separator after it, so a final flush keeps it.
  flush();
  return out;
}

std::string default_cups_queue() {
  std::unique_ptr<cups_dest_t, DestDeleter> dest(
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
  if (!dest || !dest->name) return {};
  return dest->name;
}

std::string resolve_cups_queue(const std::vector<CupsQueue>& queues,
                               std::string_view display_name) {
  // Exact display names are tried first, so a queue whose info is "office" wins over a queue named
  // "Office" matched by the second, case-blind pass.
  for (const auto& q : queues)
    if (q.display_name() == display_name) return q.name;
  for (const auto& q : queues)
    if (util::equal_ignoring_ascii_case(q.name, display_name)) return q.name;
  return {};
}

util::Status add_modify_cups_queue(const QueueSetup& s) {
  IppPtr req = printer_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, s.name);
  ipp_t* r = req.get();
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, s.device_uri.c_str());
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, s.info.c_str());
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, s.location.c_str());
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr,
               s.error_policy.c_str());
  // These three are sent on every call, so modifying a queue also makes it accepting, not shared
  // and idle again.
  ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-shared", 0);
  ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  // With no users the request carries no requesting-user-name-allowed attribute at all.
  if (!s.allowed_users.empty()) {
    std::vector<const char*> users;
    for (const auto& u : s.allowed_users) users.push_back(u.c_str());
    ippAddStrings(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "requesting-user-name-allowed",
                  static_cast<int>(users.size()), nullptr, users.data());
  }
  return send_with_ppd(std::move(req), s.ppd);
}

util::Status replace_cups_queue_ppd(const std::string& name, std::string_view ppd) {
  // Only the URI and user name travel with the new PPD, so no other printer attribute is sent.
  return send_with_ppd(printer_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name), ppd);
}

util::Result<std::string> cups_queue_ppd(const std::string& name) {
  util::UniqueFd file(memfd_create("quorvel-ppd", MFD_CLOEXEC));
  if (file.get() < 0) return make_error(util::os_error_text(errno));
  const std::string resource = "/printers/" + name + ".ppd";
  http_status_t got = cupsGetFd(CUPS_HTTP_DEFAULT, resource.c_str(), file.get());
  if (got != HTTP_STATUS_OK) return make_error(httpStatus(got));
  // cupsGetFd leaves the offset at the end of what it wrote, so it is rewound before the text is
  // read back.
  lseek(file.get(), 0, SEEK_SET);
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(file.get(), buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(util::os_error_text(errno));
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

util::Status set_cups_queue_error_policy(const std::string& name, std::string_view policy) {
  IppPtr req = printer_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  ippAddString(req.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr,
               std::string(policy).c_str());
  return do_admin_request(std::move(req), -1);
}

util::Status purge_cups_jobs(const std::string& name) {
  IppPtr req = printer_request(IPP_OP_PURGE_JOBS, name);
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req.release(), "/admin/"));
  if (!resp || failed_status()) return last_error();
  return util::Ok{};
}

util::Status delete_cups_queue(const std::string& name) {
  // Deleting a queue drops its jobs as well; purging first keeps that true
  // on schedulers that would refuse to delete a busy queue.
  (void)purge_cups_jobs(name);
  // The purge result is ignored: a failed or empty purge still goes on to deletion, whose own
  // status is returned.
  return do_admin_request(printer_request(IPP_OP_CUPS_DELETE_PRINTER, name));
}

util::Result<int> submit_cups_job(const CupsJob& job, std::string_view document, bool* created) {
  // *created starts false, so a failure before the job exists reports that no job was made.
  if (created) *created = false;
  OptionsHolder opts;
  for (const auto& [k, v] : job.options)
    opts.count = cupsAddOption(k.c_str(), v.c_str(), opts.count, &opts.options);
  const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, job.queue.c_str(), job.title.c_str(), opts.count,
                               opts.options);
  // An id of 0 means the scheduler refused the job, so there is nothing to cancel.
  if (id <= 0) return last_error();
  if (created) *created = true;
  // The error is read before cupsCancelJob2, whose request would overwrite the thread's last
  // error.
  auto abort_job = [&]() -> util::Error {
    util::Error e = last_error();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, job.queue.c_str(), id, 0);
    return e;
  };
  // The final 1 marks this as the job's last document, so finishing it closes the job.
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, job.queue.c_str(), id, job.title.c_str(),
                        job.document_format.c_str(), 1) != HTTP_STATUS_CONTINUE)
    return abort_job();
  constexpr size_t kChunk = 64 * 1024;
  // The document goes out in 64 KiB pieces: a 150 KiB PDF is sent as 64, 64 and 22 KiB.
  for (size_t off = 0; off < document.size(); off += kChunk) {
    const size_t n = std::min(kChunk, document.size() - off);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, document.data() + off, n) != HTTP_STATUS_CONTINUE)
      return abort_job();
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, job.queue.c_str()) > IPP_STATUS_OK_CONFLICTING)
    return abort_job();
  return id;
}

util::Status open_cups_dest(const std::string& queue) {
  std::unique_ptr<cups_dest_t, DestDeleter> dest(
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr));
  if (!dest) return last_error();
  return util::Ok{};
}

util::Result<PrinterGeometry> cups_printer_geometry(const std::string& queue) {
  std::unique_ptr<cups_dest_t, DestDeleter> dest(
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr));
  if (!dest) return last_error();
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get());
  if (!info) return last_error();
  cups_size_t size{};
  const bool have_media =
      cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest.get(), info, 0, &size) != 0;
  PrinterGeometry g;
  if (ipp_attribute_t* res =
          cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info, "printer-resolution")) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int y = 0;
    int x = ippGetResolution(res, 0, &y, &units);
    // Dots per centimetre become dots per inch in integer arithmetic: 118 gives 118*254/100 = 299.
    if (units == IPP_RES_PER_CM) x = x * 254 / 100, y = y * 254 / 100;
    // Without a positive resolution, PrinterGeometry's 300 dpi defaults stay.
    if (x > 0 && y > 0) g.dpi_x = x, g.dpi_y = y;
  }
  // info is freed before the media check, so the error return below does not leak it.
  cupsFreeDestInfo(info);
  if (!have_media || size.width <= 0 || size.length <= 0)
    return make_error("no default media", cups_last_error_text());
  // cups_size_t is in hundredths of millimetres.
  auto pt = [](int v) { return v * 72.0 / 2540.0; };
  // E.g. a width of 21000 hundredths of a millimetre gives 21000*72/2540 = 595.3 points.
  g.width = pt(size.width);
  g.height = pt(size.length);
  g.left = pt(size.left);
  g.bottom = pt(size.bottom);
  g.right = pt(size.right);
  g.top = pt(size.top);
  return g;
}

namespace {

util::Result<std::map<std::string, std::string>> attributes_of(IppPtr req, ipp_tag_t group) {
  static const char* const kAll[] = {"all"};
  ippAddStrings(req.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                kAll);
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req.release(), "/"));
  if (!resp || failed_status()) return last_error();
  std::map<std::string, std::string> out;
  char buf[4096];
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a; a = ippNextAttribute(resp.get())) {
    // Nameless separators and attributes of other groups are skipped.
    if (ippGetGroupTag(a) != group || !ippGetName(a)) continue;
    // All values of the attribute become one text, cut to the 4 KB buffer; a name that appears
    // twice keeps the later value.
    ippAttributeString(a, buf, sizeof buf);
    out[ippGetName(a)] = buf;
  }
  return out;
}

}  // namespace

util::Result<std::map<std::string, std::string>> cups_job_attributes(int job_id) {
  IppPtr req(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
  char uri[HTTP_MAX_URI];
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", job_id);
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return attributes_of(std::move(req), IPP_TAG_JOB);
}

util::Result<std::map<std::string, std::string>> cups_printer_attributes(const std::string& name) {
  return attributes_of(printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name), IPP_TAG_PRINTER);
}

}  // namespace platform
