#include "platform/cups_jobs.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/socket.h>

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

struct Candidate {
  int id = 0;
  std::string name;
};

// Keeps the job with the higher id: the more recent one.
void consider(std::optional<Candidate>& best, const cups_job_t& job) {
  if (!job.title) return;
  if (!best || job.id > best->id) best = Candidate{job.id, job.title};
}

}  // namespace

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

std::optional<std::string> cups_sending_job_name(uint16_t port, std::time_t connected_at,
                                                 std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Connection c;
  // Not libcups' per-thread connection: that one waits on a silent server
  // for as long as its own defaults say.
  // cupsServer() first: it takes the port from CUPS_SERVER, which ippPort() then reports.
  const std::string server = cupsServer();
  c.http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                        static_cast<int>(limit.count()), nullptr);
  if (!c.http) return std::nullopt;
  httpSetTimeout(c.http, kWaitSliceSeconds, &before_deadline,
                 const_cast<Clock::time_point*>(&deadline));
  auto queues = list_cups_queues(c.http);
  if (!queues) return std::nullopt;
  std::optional<Candidate> processing, finished;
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
  if (processing) return processing->name;
  if (finished) return finished->name;
  return std::nullopt;
}

}  // namespace platform
