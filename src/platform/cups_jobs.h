// Which CUPS job a queue is sending right now.
//
// A queue whose device is a loopback socket (socket://127.0.0.1:<port>)
// delivers each job as a bare byte stream: the connection carries no name.
// The scheduler knows the job's name (`job-name`: `lp` sets it to the file's
// name, programs to their document title), so the receiving end asks for it.
// A few IPP requests on a connection of the look-up's own, to the server
// libcups picks (CUPS_SERVER first), all within the caller's time limit: a
// scheduler that accepts and never answers costs a socket and a thread only
// that long. Any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The job a queue is sending, as the scheduler knows it.
struct CupsSendingJob {
  int id = 0;
  std::string name;                 // job-name; may be empty
  std::time_t processing_time = 0;  // when this delivery began (time-at-processing)
  uint64_t size_kb = 0;             // the document's size as submitted (job-k-octets)
  // The only job that qualified. CUPS sends one job at a time per queue, so
  // with one queue on the port this is the job on the line; with several
  // queues sending at once the most recent is a guess, good for a name only.
  bool sole = true;
};

// Whether a device URI is a socket device on this host's loopback port.
bool is_loopback_socket_device(std::string_view device_uri, uint16_t port);

// The job that the queue printing to
// socket://127.0.0.1:<port> is sending: the job in state processing (the most
// recent when several queues or jobs qualify), else one that finished at or
// after `connected_at` (a look-up that came after the backend had ended).
// None when CUPS does not answer within `limit`, no queue prints to the port
// or no job qualifies.
std::optional<CupsSendingJob> cups_sending_job(uint16_t port, std::time_t connected_at,
                                               std::chrono::milliseconds limit);

// A job's state as the scheduler tells it now.
struct CupsJobStatus {
  int state = 0;                    // ipp_jstate_t: 3 pending … 9 completed
  std::time_t processing_time = 0;  // when its latest delivery began
  std::time_t completed_time = 0;   // when it ended (time-at-completed); 0 while it has not
};

// The job's state; none when the scheduler does not answer within `limit`
// or knows no such job.
std::optional<CupsJobStatus> cups_job_status(int job_id, std::chrono::milliseconds limit);

// Asks the scheduler to print a finished job again (Restart-Job: it keeps a
// job's document for a day unless told otherwise). False when it refuses or
// does not answer within `limit`; `why` then says why, for the log.
bool cups_restart_job(int job_id, std::chrono::milliseconds limit, std::string* why = nullptr);

}  // namespace platform
