#include "agent/intake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/intake_workers.h"
#include "agent/job_names.h"
#include "agent/job_return.h"
#include "agent/notices.h"
#include "platform/tcp_socket.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/incomplete_jobs.h"
#include "util/job_name_file.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/pdf_tail.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace agent {

namespace {

constexpr std::string_view kPdfHead = "%PDF-";
constexpr size_t kPieceBytes = 65536;
constexpr auto kPollSlice = std::chrono::milliseconds(200);
// With every place of a port taken, a connection silent this long, or one
// that delivered fewer than kSlowBytes over its last rate slices, gives up
// its place to a waiting one; while none is, new connections wait in the
// listen queue, looked at again after kPlaceWait.
constexpr auto kQuietBeforeDrop = std::chrono::milliseconds(1000);
constexpr uint64_t kSlowBytes = 1024;
constexpr auto kPlaceWait = std::chrono::milliseconds(10);
constexpr int kRenameAttempts = 3;
// Without a free descriptor: how often to look again, and how long a
// connection waits for its peer check before it is closed unread.
constexpr auto kDescriptorWait = std::chrono::milliseconds(50);
constexpr auto kPeerCheckPatience = std::chrono::milliseconds(2000);

constexpr const char* kFailTitle = "收件失敗";
constexpr const char* kPortTitle = "收件埠被佔用";
constexpr const char* kNotPdfText = "收到的不是 PDF，已忽略";
constexpr const char* kIncompleteText = "文件沒有收完整（列印可能被取消）";

using Clock = std::chrono::steady_clock;

// The limits of one connection's receive.
struct ReceiveClock {
  const IntakeLimits& limits;
  const StopFlags& flags;
  ConnectionWatch* watch;
  Clock::time_point overall_end = Clock::now() + limits.receive_overall;
  Clock::time_point idle_from = Clock::now();  // the last byte
  bool stalled = false;  // the last receive ended by a limit, not by the sender
};

// One receive: >0 bytes, 0 end of stream, <0 -errno (ETIMEDOUT when the
// sender stayed silent for the idle limit or used up the overall time,
// ECONNABORTED when the listener needed the place, ECANCELED when the agent
// aborts).
ssize_t receive_piece(int conn, char* buf, size_t size, ReceiveClock& clock) {
  auto deadline = std::min(clock.idle_from + clock.limits.receive_idle, clock.overall_end);
  for (;;) {
    if (clock.flags.abort.load()) return -ECANCELED;
    if (clock.watch && clock.watch->drop.load()) {
      clock.stalled = true;
      return -ECONNABORTED;
    }
    if (Clock::now() >= deadline) {
      clock.stalled = true;
      return -ETIMEDOUT;
    }
    // Received in slices, so that a stop or a drop is seen between them.
    ssize_t n =
        platform::receive_until(conn, buf, size, std::min(deadline, Clock::now() + kPollSlice));
    if (n == -ETIMEDOUT) continue;
    if (n > 0) {
      clock.idle_from = Clock::now();
      if (clock.watch) clock.watch->note_bytes(static_cast<uint64_t>(n));
    }
    return n;
  }
}

// Reads and drops the rest of a refused stream; returns the bytes read.
uint64_t drain(int conn, ReceiveClock& clock) {
  std::vector<char> buf(kPieceBytes);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = receive_piece(conn, buf.data(), buf.size(), clock);
    if (n <= 0) return total;
    total += static_cast<uint64_t>(n);
  }
}

// Keeps a job whose stream ended inside the document, under a name the
// clean-up of dead processes' files leaves alone. Such jobs share a total
// size, oldest first: when even this one does not fit, nothing is kept.
fs::path keep_incomplete(const fs::path& part) {
  fs::path kept =
      part.parent_path() / (std::string(util::kIncompletePrefix) + part.stem().string() + ".pdf");
  if (rename(part.c_str(), kept.c_str()) != 0) {
    unlink(part.c_str());
    return {};
  }
  util::trim_incomplete_jobs(kept.parent_path());
  struct stat st {};
  return lstat(kept.c_str(), &st) == 0 ? kept : fs::path();
}

ReceivedJob failed(std::string message, uint64_t bytes) {
  ReceivedJob job;
  job.kind = ReceivedJob::Kind::kFailed;
  job.message = std::move(message);
  job.bytes = bytes;
  return job;
}

// A job the agent does not keep: its part file goes (the room it took is
// free again), and the caller gives it back.
ReceivedJob returned(const fs::path& part, uint64_t bytes, bool for_room) {
  unlink(part.c_str());
  ReceivedJob job;
  job.kind = ReceivedJob::Kind::kReturned;
  job.path = part;
  job.bytes = bytes;
  job.for_room = for_room;
  return job;
}

void sleep_unless_stopped(std::chrono::milliseconds total, const StopFlags& flags) {
  auto end = std::chrono::steady_clock::now() + total;
  while (!flags.stop.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50), total));
}

// What a connection delivered into the part file.
struct Stream {
  uint64_t total = 0;
  std::string message;      // empty: the sender ended the stream
  bool incomplete = false;  // whole stream, but the document inside it is cut
  bool returned = false;    // not kept: the agent ends, or the disk has no room
  bool for_room = false;
  bool broken = false;  // the transfer broke or stalled before its end
};

// The message of a failed write into the part file; the system's text goes
// to the log.
std::string write_failure(int error, const fs::path& part, const char* prefix) {
  const util::Error e = util::os_error(error, prefix, part.parent_path());
  util::append_log("收件無法寫入 " + part.string() + "：" + e.detail);
  return e.text;
}

// The part file could not be made (not for want of room): the stream is
// read to its end all the same (the sender must not retry forever) and
// dropped.
ReceivedJob refuse_unwritable(int conn, ReceiveClock& clock, int error) {
  uint64_t drained = drain(conn, clock);
  if (drained == 0) return {};
  return failed(util::os_error_text(error), drained);
}

// 0, or the errno of a failed write.
int write_piece(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

// Copies the stream into the part file until the sender ends it, it
// stalls, or its head shows it is no PDF (the rest is then read and
// dropped). Nothing waits in memory: a piece the disk has no room for ends
// the copy, the sender unread, and the job goes back.
Stream copy_stream(int conn, int fd, const fs::path& part, ReceiveClock& clock) {
  std::vector<char> buf(kPieceBytes);
  Stream s;
  auto fail_write = [&](int error) {
    s.message = write_failure(error, part, "磁碟寫入失敗：");
    s.total += drain(conn, clock);
    return s;
  };
  for (;;) {
    ssize_t n = receive_piece(conn, buf.data(), buf.size(), clock);
    if (n == 0) return s;
    if (n == -ECANCELED) {
      s.returned = true;
      return s;
    }
    if (n < 0) {
      s.message = "傳輸中斷：" + util::os_error_text(static_cast<int>(-n));
      s.broken = true;
      return s;
    }
    // The head is checked across pieces: "%PD" then "X" must not pass.
    if (s.total < kPdfHead.size()) {
      size_t check =
          std::min(kPdfHead.size() - static_cast<size_t>(s.total), static_cast<size_t>(n));
      if (std::memcmp(buf.data(), kPdfHead.data() + s.total, check) != 0) {
        s.total += static_cast<uint64_t>(n) + drain(conn, clock);
        s.message = kNotPdfText;
        return s;
      }
    }
    s.total += static_cast<uint64_t>(n);
    if (int err = write_piece(fd, std::string_view(buf.data(), static_cast<size_t>(n))); err != 0) {
      if (!util::is_disk_full(err)) return fail_write(err);
      util::append_log("收件時磁碟已滿（收到 " + std::to_string(s.total) + " 位元組）：" +
                       part.string());
      s.returned = s.for_room = true;
      return s;
    }
  }
}

// Whether the stored bytes end as a whole PDF does; sets the message when not.
void check_document_end(int fd, Stream& s) {
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(s.total, util::kPdfTailBytes));
  std::string tail(tail_size, '\0');
  ssize_t got = pread(fd, tail.data(), tail_size, static_cast<off_t>(s.total - tail_size));
  if (got < 0) {
    s.message = util::os_error_text(errno);
  } else if (util::check_pdf_tail(std::string_view(tail).substr(0, static_cast<size_t>(got))) !=
             util::PdfTail::kComplete) {
    s.message = kIncompleteText;
    s.incomplete = true;
  }
}

// A refused stream: a cut document is kept for a look, anything else goes.
ReceivedJob refuse_stream(const fs::path& part, Stream s, bool stalled) {
  fs::path kept;
  if (s.incomplete)
    kept = keep_incomplete(part);
  else
    unlink(part.c_str());
  ReceivedJob job = failed(std::move(s.message), s.total);
  job.path = kept;
  job.stalled = stalled;
  job.broken = s.broken;
  return job;
}

// Moves a whole document into the inbox; should that fail, it stays in work
// and the message says where.
ReceivedJob move_to_inbox(const fs::path& part, const std::string& inbox_ext, uint64_t total,
                          const std::function<void(const fs::path&)>& before_inbox) {
  util::data_subfolder("inbox");
  fs::path target = util::data_folder().path / "inbox" / part.filename();
  target.replace_extension(inbox_ext);
  if (before_inbox) before_inbox(target);
  int err = 0;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (rename(part.c_str(), target.c_str()) == 0) {
      ReceivedJob job;
      job.kind = ReceivedJob::Kind::kStored;
      job.path = target;
      job.bytes = total;
      return job;
    }
    err = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  util::remove_job_name(target);
  ReceivedJob job;
  job.kind = ReceivedJob::Kind::kKeptInWork;
  // Say where the job waits: nobody else will look for it in work.
  const util::Error error = util::os_error(err, {}, target.parent_path());
  util::append_log("收件無法移入 " + target.string() + "：" + error.detail);
  job.message = error.text + "（" + part.string() + "）";
  job.path = part;
  job.bytes = total;
  return job;
}

// The part file. Without a descriptor to spare it waits, the sender's bytes
// queued in the socket meanwhile, until other connections end and give
// theirs back: the job is not refused for a passing shortage.
util::UniqueFd open_part_file(const fs::path& part, const ReceiveClock& clock) {
  const auto give_up = Clock::now() + clock.limits.receive_idle;
  for (;;) {
    util::UniqueFd fd(
        open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd || !util::is_out_of_descriptors(errno) || Clock::now() >= give_up ||
        clock.flags.abort.load() || (clock.watch && clock.watch->drop.load()))
      return fd;
    std::this_thread::sleep_for(kDescriptorWait);
  }
}

}  // namespace

ReceivedJob receive_job(int conn, const std::string& inbox_ext, const IntakeLimits& limits,
                        const StopFlags& flags, ConnectionWatch* watch,
                        const std::function<void(const fs::path&)>& before_inbox) {
  ReceiveClock clock{limits, flags, watch};
  util::data_subfolder("work");
  const fs::path part = util::new_work_file_path("part");
  util::UniqueFd fd = open_part_file(part, clock);
  if (!fd) {
    // Without room even for the file, the sender is not read at all.
    if (util::is_disk_full(errno)) return returned(part, 0, true);
    return refuse_unwritable(conn, clock, errno);
  }

  Stream s = copy_stream(conn, fd.get(), part, clock);
  if (s.returned) {
    fd.reset();
    return returned(part, s.total, s.for_room);
  }
  if (s.total == 0 && (s.message.empty() || clock.stalled)) {
    // Nothing was sent: no job, whether the sender closed or went silent.
    fd.reset();
    unlink(part.c_str());
    ReceivedJob job;
    job.stalled = clock.stalled;
    return job;
  }
  if (s.message.empty()) check_document_end(fd.get(), s);
  if (int err = fd.close(); err != 0 && s.message.empty()) {
    // A file system that says only now that it is full.
    if (util::is_disk_full(err)) return returned(part, s.total, true);
    s.message = write_failure(err, part, "磁碟寫入失敗：");
  }
  if (!s.message.empty()) return refuse_stream(part, std::move(s), clock.stalled);
  return move_to_inbox(part, inbox_ext, s.total, before_inbox);
}

namespace {

// At most one log line per port and interval for refused peers: another
// user must not be able to fill the log.
class RefusalLog {
 public:
  void note(uint16_t port) {
    auto now = Clock::now();
    ++count_;
    if (now - last_ < std::chrono::seconds(10) && last_ != Clock::time_point{}) return;
    util::append_log("拒絕其他使用者的列印連線（埠 " + std::to_string(port) + "，" +
                     std::to_string(count_) + " 次）");
    last_ = now;
    count_ = 0;
  }

 private:
  Clock::time_point last_{};
  uint64_t count_ = 0;
};

// A shortage of descriptors, logged once it is over: writing the log needs
// a descriptor too.
class ShortageLog {
 public:
  void note_paused() {
    if (paused_since_ == Clock::time_point{}) paused_since_ = Clock::now();
  }
  void note_unchecked() { ++unchecked_; }
  void over(uint16_t port) {
    const std::string where = "（埠 " + std::to_string(port) + "）";
    if (paused_since_ != Clock::time_point{}) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - paused_since_);
      util::append_log("可用的檔案描述元不足，收件暫停了 " + std::to_string(ms.count()) +
                       " 毫秒，連線在佇列中等待" + where);
      paused_since_ = {};
    }
    if (unchecked_ > 0) {
      util::append_log("可用的檔案描述元不足，" + std::to_string(unchecked_) +
                       " 個列印連線無法確認使用者，未讀取即關閉" + where);
      unchecked_ = 0;
    }
  }

 private:
  Clock::time_point paused_since_{};
  uint64_t unchecked_ = 0;
};

// Who is on the other end. A check that cannot run for want of a descriptor
// is tried again for a moment, while other connections end and free theirs.
PeerVerdict check_peer(int conn, const IntakeHooks& hooks, const StopFlags& flags) {
  if (!hooks.peer_check) return PeerVerdict::kAllowed;
  const auto give_up = Clock::now() + kPeerCheckPatience;
  for (;;) {
    const PeerVerdict verdict = hooks.peer_check(conn);
    if (verdict != PeerVerdict::kUnchecked || Clock::now() >= give_up || flags.stop.load())
      return verdict;
    std::this_thread::sleep_for(kDescriptorWait);
  }
}

// One port: its settings, what all its connections share, and what its
// listening cycles keep from one to the next.
struct PortContext {
  uint16_t port;
  IntakeMode mode;
  uint16_t set_port;
  const IntakeHooks& hooks;
  const IntakeLimits& limits;
  StopFlags& flags;
  IntakeRoom& room;
};

// The job's name as the user printed it, for a notice about it.
std::string with_job_name(const std::string& name, const std::string& message) {
  return name.empty() ? message : "「" + name + "」" + message;
}

void handle_connection(util::UniqueFd conn, const PortContext& at, ConnectionWatch& watch,
                       const std::shared_ptr<LookupSlots>& lookups) {
  bool quick = at.mode != IntakeMode::kOpenWindow;
  JobNameLookup job_name(at.port, JobNameLookup::default_ask(), lookups);
  ReceivedJob job =
      receive_job(conn.get(), quick ? "quick" : "pdf", at.limits, at.flags, &watch,
                  [&job_name](const fs::path& target) { job_name.store_beside(target); });
  if (job.kind == ReceivedJob::Kind::kReturned) {
    // Known before the connection goes: the record of the job is written
    // before a reset could let CUPS call it done.
    std::optional<platform::CupsSendingJob> cups = job_name.job(JobNameLookup::kLimit);
    // A job is asked for again only when it is surely this one: another
    // job sent to the port at the same time must never come twice.
    if (cups && !cups->sole) cups->id = 0;
    // Nothing is received any more: the agent's end need not wait for it.
    --at.flags.receiving;
    give_back(std::move(conn), job.path, cups, job.for_room, at.flags.abort, [&] {
      if (job.for_room)
        at.room.job_returned(cups ? cups->id : 0, job.bytes, cups ? cups->size_kb << 10 : 0);
    });
    ++at.flags.receiving;
    return;
  }
  conn.reset();
  if (job.stalled)
    util::append_log("收件連線停滯，已中斷（埠 " + std::to_string(at.port) + "，收到 " +
                     std::to_string(job.bytes) + " 位元組）");
  switch (job.kind) {
    case ReceivedJob::Kind::kEmpty:
    case ReceivedJob::Kind::kReturned: return;
    case ReceivedJob::Kind::kFailed:
    case ReceivedJob::Kind::kKeptInWork:
      // Where the bytes were kept goes first, so the log names it by the time
      // the failure notice appears.
      if (job.kind == ReceivedJob::Kind::kFailed && !job.path.empty())
        util::append_log("沒有收完整的文件留在 " + job.path.string());
      if (job.broken) {
        // A transfer that broke or stalled failed for its CUPS backend as
        // well: CUPS sends the job again (or the user canceled it).
        if (const auto cups = job_name.job(std::chrono::milliseconds(0)); cups && cups->id > 0) {
          util::append_log("列印工作 " + std::to_string(cups->id) + " 傳送中斷，列印系統會再送：" +
                           job.message);
          return;
        }
      }
      post_agent_notice(kFailTitle,
                        with_job_name(job_name.name(std::chrono::milliseconds(0)), job.message));
      return;
    case ReceivedJob::Kind::kStored: break;
  }
  if (const auto cups = job_name.job(std::chrono::milliseconds(0))) at.room.job_arrived(cups->id);
  util::append_log("收到 " + job.path.string());
  if (!quick) {
    if (at.hooks.open_window) at.hooks.open_window();
    return;
  }
  fs::path inbox_pdf = job.path;
  inbox_pdf.replace_extension("pdf");
  if (at.hooks.quick_save)
    at.hooks.quick_save(job.path, inbox_pdf, at.mode == IntakeMode::kQuickSetPort, at.set_port);
}

// Why an accept loop ended.
enum class LoopEnd { kStop, kSessionEnded, kNoRoom };

class PortListener {
 public:
  explicit PortListener(const PortContext& at)
      : at_(at),
        workers_(at.limits.connections_per_port),
        lookups_(std::make_shared<LookupSlots>(at.limits.name_lookups_per_port)) {}

  void run() {
    while (!at_.flags.stop.load()) {
      util::UniqueFd listener = bind_when_ready();
      if (!listener) return;
      const LoopEnd end = accept_until_end(listener.get());
      // Closing a listening socket resets the connections in its queue, and
      // a small job there is already sent whole: its sender would count it
      // done. They are taken in first.
      take_queued(listener.get());
      listener.reset();
      // Jobs being received go on while the port is closed for room.
      if (end != LoopEnd::kNoRoom) workers_.join_all();
      shortage_.over(at_.port);
    }
  }

 private:
  // Waits until the disk has room and the session is active, and binds;
  // none when the agent stops first.
  util::UniqueFd bind_when_ready() {
    bool port_notice_posted = false;
    while (!at_.flags.stop.load()) {
      if (!at_.room.open_for_jobs()) {
        sleep_unless_stopped(at_.room.limits().check, at_.flags);
        continue;
      }
      if (at_.hooks.session_active && !at_.hooks.session_active()) {
        sleep_unless_stopped(at_.limits.session_poll, at_.flags);
        continue;
      }
      util::UniqueFd listener = platform::listen_loopback(at_.port);
      if (listener) return listener;
      const int err = errno;
      if (!port_notice_posted) {
        post_agent_notice(kPortTitle, std::to_string(at_.port) + "：" + util::os_error_text(err) +
                                          "，會持續重試");
        port_notice_posted = true;
      }
      sleep_unless_stopped(at_.limits.bind_retry, at_.flags);
    }
    return util::UniqueFd();
  }

  bool session_over(uint64_t& passes) {
    return ++passes % 10 == 0 && at_.hooks.session_active && !at_.hooks.session_active();
  }

  LoopEnd accept_until_end(int listener) {
    uint64_t passes = 0;
    for (;;) {
      if (at_.flags.stop.load()) return LoopEnd::kStop;
      // No connection is taken that the disk might not hold.
      if (!at_.room.open_for_jobs()) return LoopEnd::kNoRoom;
      if (workers_.full()) {
        // A connection waiting in the listen queue gets a place once a
        // sender has been slow or silent long enough; nobody is dropped
        // while nobody waits.
        pollfd waiting{listener, POLLIN, 0};
        const bool someone = ::poll(&waiting, 1, static_cast<int>(kPlaceWait.count())) > 0;
        if (!someone || !workers_.make_place(kQuietBeforeDrop, kSlowBytes)) {
          if (someone) std::this_thread::sleep_for(kPlaceWait);
          if (session_over(passes)) return LoopEnd::kSessionEnded;
          continue;
        }
      }
      // Waiting in poll rather than sleeping answers a sender at once while
      // keeping the pass rhythm for the session checks.
      util::UniqueFd conn = platform::accept_within(listener, at_.limits.accept_pass);
      if (!conn && util::is_out_of_descriptors(errno)) {
        // The connection stays in the listen queue until a descriptor is
        // free again; poll would report it at once, so wait a pass.
        shortage_.note_paused();
        sleep_unless_stopped(at_.limits.accept_pass, at_.flags);
      } else if (conn) {
        take(std::move(conn));
      }
      workers_.join_finished();
      if (session_over(passes)) return LoopEnd::kSessionEnded;
    }
  }

  // Every connection already in the listen queue, places or not.
  void take_queued(int listener) {
    for (int i = 0; i < platform::kLoopbackBacklog; ++i) {
      util::UniqueFd conn = platform::accept_within(listener, std::chrono::milliseconds(0));
      if (!conn) return;
      take(std::move(conn));
    }
  }

  void take(util::UniqueFd conn) {
    // Who is on the other end is known before a byte is read; another
    // user's connection holds nothing up.
    const PeerVerdict verdict = check_peer(conn.get(), at_.hooks, at_.flags);
    if (verdict == PeerVerdict::kUnchecked) {
      // Closed unread, and no stranger.
      conn.reset();
      shortage_.note_unchecked();
      return;
    }
    shortage_.over(at_.port);
    if (verdict == PeerVerdict::kRefused) {
      conn.reset();
      refusals_.note(at_.port);
      return;
    }
    ++at_.flags.receiving;
    // The worker owns the socket from here; std::function needs a copyable
    // body, so it travels shared.
    auto owned = std::make_shared<util::UniqueFd>(std::move(conn));
    const PortContext& at = at_;
    bool started = workers_.start([&at, owned, lookups = lookups_](ConnectionWatch& watch) {
      handle_connection(std::move(*owned), at, watch, lookups);
      --at.flags.receiving;
    });
    if (!started) {
      // No thread to be had: the sender gets a closed socket and tries
      // again later; nothing was taken in.
      owned->reset();
      --at_.flags.receiving;
    }
  }

  const PortContext& at_;
  ConnectionWorkers workers_;
  std::shared_ptr<LookupSlots> lookups_;
  RefusalLog refusals_;
  ShortageLog shortage_;
};

}  // namespace

void run_intake_listener(uint16_t port, IntakeMode mode, uint16_t set_port,
                         const IntakeHooks& hooks, const IntakeLimits& limits, StopFlags& flags,
                         IntakeRoom* room) {
  if (port == 0) {
    // Port 0 would quietly bind a random port that no printer points at.
    post_agent_notice(kPortTitle, "0：" + util::os_error_text(EINVAL) + "，會持續重試");
    while (!flags.stop.load()) sleep_unless_stopped(limits.bind_retry, flags);
    return;
  }
  std::optional<IntakeRoom> own_room;
  if (!room) room = &own_room.emplace(util::data_subfolder("work").path);
  const PortContext at{port, mode, set_port, hooks, limits, flags, *room};
  PortListener(at).run();
}

}  // namespace agent
