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

// Whether a device URI is a socket device on this host's loopback port.
bool is_loopback_socket_device(std::string_view device_uri, uint16_t port);

// The `job-name` of the job that the queue printing to
// socket://127.0.0.1:<port> is sending: the job in state processing (the most
// recent when several queues or jobs qualify), else one that finished at or
// after `connected_at` (a look-up that came after the backend had ended).
// None when CUPS does not answer within `limit`, no queue prints to the port
// or no job qualifies.
std::optional<std::string> cups_sending_job_name(uint16_t port, std::time_t connected_at,
                                                 std::chrono::milliseconds limit);

}  // namespace platform
