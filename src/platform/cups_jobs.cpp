#include "platform/cups_jobs.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/socket.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/cups.h"
#include "util/result.h"

namespace platform {

namespace {

struct JobList {
  int count = 0;
  cups_job_t* jobs = nullptr;
  ~JobList() { cupsFreeJobs(count, jobs); }
};

struct Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http) httpClose(http);
  }
};

using Clock = std::chrono::steady_clock;

// libcups asks this whenever a wait on the connection runs out; 0 ends the
// request.
int before_deadline(http_t*, void* deadline) {
  return Clock::now() < *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

// How often libcups looks at the deadline while it waits.
constexpr double kWaitSliceSeconds = 0.1;

// Keeps the job with the higher id: the more recent one.
void consider(std::optional<CupsSendingJob>& best, const cups_job_t& job) {
  const bool sole = !best;
  if (best && job.id <= best->id) {
    best->sole = false;
    return;
  }
  best = CupsSendingJob{job.id, job.title ? job.title : "", job.processing_time,
                        job.size > 0 ? static_cast<uint64_t>(job.size) : 0, sole};
}

// A connection of the caller's own to the scheduler libcups picks, whose
// waits all end by `deadline`; none when it cannot be had in time.
bool connect_within(Connection& c, const Clock::time_point& deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  // cupsServer() first: it takes the port from CUPS_SERVER, which ippPort() then reports.
  const std::string server = cupsServer();
  c.http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                        static_cast<int>(left), nullptr);
  if (!c.http) return false;
  httpSetTimeout(c.http, kWaitSliceSeconds, &before_deadline,
                 const_cast<Clock::time_point*>(&deadline));
  return true;
}

struct Ipp {
  ipp_t* ipp = nullptr;
  ~Ipp() { ippDelete(ipp); }
};

// A request about one job, by its URI on this scheduler.
ipp_t* job_request(ipp_op_t op, int job_id) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
               ("ipp://localhost/jobs/" + std::to_string(job_id)).c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

}  // namespace

std::optional<CupsJobStatus> cups_job_status(int job_id, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Connection c;
  if (job_id <= 0 || !connect_within(c, deadline)) return std::nullopt;
  static const char* const kWanted[] = {"job-state", "time-at-processing", "time-at-completed"};
  ipp_t* req = job_request(IPP_OP_GET_JOB_ATTRIBUTES, job_id);
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  Ipp resp{cupsDoRequest(c.http, req, "/jobs")};
  if (!resp.ipp || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return std::nullopt;
  ipp_attribute_t* state = ippFindAttribute(resp.ipp, "job-state", IPP_TAG_ENUM);
  if (!state) return std::nullopt;
  CupsJobStatus out;
  out.state = ippGetInteger(state, 0);
  if (ipp_attribute_t* t = ippFindAttribute(resp.ipp, "time-at-processing", IPP_TAG_INTEGER))
    out.processing_time = ippGetInteger(t, 0);
  if (ipp_attribute_t* t = ippFindAttribute(resp.ipp, "time-at-completed", IPP_TAG_INTEGER))
    out.completed_time = ippGetInteger(t, 0);
  return out;
}

bool cups_restart_job(int job_id, std::chrono::milliseconds limit, std::string* why) {
  const Clock::time_point deadline = Clock::now() + limit;
  Connection c;
  if (job_id <= 0 || !connect_within(c, deadline)) {
    if (why) *why = "CUPS did not answer";
    return false;
  }
  Ipp resp{cupsDoRequest(c.http, job_request(IPP_OP_RESTART_JOB, job_id), "/jobs")};
  if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  if (why)
    *why = std::string(cupsLastErrorString() ? cupsLastErrorString() : "") + " (ipp status " +
           std::to_string(static_cast<int>(cupsLastError())) + ")";
  return false;
}

bool is_loopback_socket_device(std::string_view device_uri, uint16_t port) {
  char scheme[32], user[256], host[256], resource[1024];
  int uri_port = 0;
  // The socket backend's options ride in a query ("?waiteof=false"), which
  // httpSeparateURI does not take without a resource path before it.
  const std::string uri(device_uri.substr(0, device_uri.find('?')));
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                      host, sizeof host, &uri_port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  if (std::string_view(scheme) != "socket" || uri_port != port) return false;
  const std::string_view h(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
}

std::optional<CupsSendingJob> cups_sending_job(uint16_t port, std::time_t connected_at,
                                               std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Connection c;
  // Not libcups' per-thread connection: that one waits on a silent server
  // for as long as its own defaults say.
  if (!connect_within(c, deadline)) return std::nullopt;
  auto queues = list_cups_queues(c.http);
  if (!queues) return std::nullopt;
  std::optional<CupsSendingJob> processing, finished;
  for (const CupsQueue& q : *queues) {
    if (!is_loopback_socket_device(q.device_uri, port)) continue;
    if (Clock::now() >= deadline) return std::nullopt;
    {
      JobList active;
      active.count = cupsGetJobs2(c.http, &active.jobs, q.name.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
      for (int i = 0; i < active.count; ++i)
        if (active.jobs[i].state == IPP_JSTATE_PROCESSING) consider(processing, active.jobs[i]);
    }
    if (processing) continue;
    // The backend may have sent everything and ended before we asked: the
    // job that finished since the connection came is the one it sent.
    JobList done;
    done.count = cupsGetJobs2(c.http, &done.jobs, q.name.c_str(), 0, CUPS_WHICHJOBS_COMPLETED);
    for (int i = 0; i < done.count; ++i)
      if (done.jobs[i].completed_time >= connected_at) consider(finished, done.jobs[i]);
  }
  return processing ? processing : finished;
}

}  // namespace platform
