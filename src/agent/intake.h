// The loopback intake: one PDF document per TCP connection on 127.0.0.1.
//
// A listener thread per port (run_intake_listener) waits for an active
// session, binds, and accepts. The peer's user is checked at once, before
// anything is read: another user's connection is closed straight away. Each
// allowed connection is received on a worker thread of its own (a bounded
// number per port), so a silent sender never holds up another job: the bytes
// go to work/<stem>.part, the head must be "%PDF-" and the tail must show a
// whole document (pdf_tail.h), then the file moves to inbox: as <stem>.pdf
// for the window, or straight to <stem>.quick for quick save, so the window's
// inbox scan never sees a job that quick save is about to take.
// A stream refused for its content is read to its end before the socket
// closes: a CUPS backend that meets a closed socket sends the job again.
// A job is taken only while the disk has room for it (intake_room.h): the
// ports close while it has not, so that CUPS keeps the jobs and sends them
// once it has. A job that still runs out of room, or that is still arriving
// when the agent ends, is not held anywhere: it goes back to CUPS
// (job_return.h). A port never closes with connections in its queue.
// A stream that ended inside its document is kept in work as
// incomplete-<stem>.pdf (the sender believed it whole), for a day and within
// a total size shared by all such files (util/incomplete_jobs.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/intake_ports.h"
#include "agent/intake_room.h"
#include "agent/print_peers.h"

namespace agent {

namespace fs = std::filesystem;

struct IntakeLimits {
  std::chrono::milliseconds receive_idle{30000};       // no byte for this long: stalled
  std::chrono::milliseconds receive_overall{1200000};  // a whole connection, however it trickles
  size_t connections_per_port = 16;
  size_t name_lookups_per_port = 4;  // CUPS job-name look-ups running at once
  std::chrono::milliseconds accept_pass{100};
  std::chrono::milliseconds bind_retry{3000};
  std::chrono::milliseconds session_poll{1000};
};

// Set by the agent when it stops: `stop` ends the listening cycles, `abort`
// (later, after the grace time) also ends a receive in progress.
struct StopFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> abort{false};
  std::atomic<int> receiving{0};  // connections being handled right now
};

struct ReceivedJob {
  enum class Kind {
    kEmpty,       // nothing was sent: nothing kept, nothing said
    kStored,      // path: the inbox file
    kFailed,      // message: the notice body; path: a kept incomplete job, or empty
    kKeptInWork,  // the rename into the inbox failed; path: the work file
    kReturned,    // not kept (no room, or the agent ends): path: its part file, gone
  };
  Kind kind = Kind::kEmpty;
  std::string message;
  fs::path path;
  uint64_t bytes = 0;
  bool stalled = false;   // dropped for silence, for its overall time, or to make room
  bool for_room = false;  // kReturned because the disk had no room for it
  bool broken = false;    // kFailed because the transfer broke or stalled
};

struct ConnectionWatch;

// Receives one connection's document (the socket is blocking or not; it is
// polled). inbox_ext: "pdf" or "quick". watch: the listener's view of this
// connection (its last byte, a request to drop it), or none. before_inbox:
// called with the inbox path a whole document is about to take, so that what
// goes with it (its job name) is there before it is. A job returned is for
// the caller to give back (job_return.h), its connection unclosed.
ReceivedJob receive_job(int conn, const std::string& inbox_ext, const IntakeLimits& limits,
                        const StopFlags& flags, ConnectionWatch* watch = nullptr,
                        const std::function<void(const fs::path&)>& before_inbox = {});

struct IntakeHooks {
  std::function<bool()> session_active;
  std::function<PeerVerdict(int conn)> peer_check;
  std::function<void()> open_window;
  // claimed: inbox/<stem>.quick; inbox_pdf: the name it returns to on failure.
  std::function<void(const fs::path& claimed, const fs::path& inbox_pdf, bool is_set,
                     uint16_t set_port)>
      quick_save;
};

// Listens on `port` (already shifted) until flags.stop. set_port: the
// unshifted port handed on in kQuickSetPort mode.
// room: the disk's room that all listeners share; none: one of the
// listener's own for the work folder.
void run_intake_listener(uint16_t port, IntakeMode mode, uint16_t set_port,
                         const IntakeHooks& hooks, const IntakeLimits& limits, StopFlags& flags,
                         IntakeRoom* room = nullptr);

}  // namespace agent
