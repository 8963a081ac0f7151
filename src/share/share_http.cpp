#include "share/share_http.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/tcp_socket.h"
#include "share/connection_slots.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace share {
namespace {

using Clock = std::chrono::steady_clock;

// The request line: up to and including the first LF, the end of the stream,
// or kMaxRequestLine bytes. The deadline covers the whole line, not each
// receive. false: time-out or a failed receive.
bool read_request_line(int fd, Clock::time_point deadline, std::string& line) {
  std::string buf(kMaxRequestLine, '\0');
  size_t got = 0;
  while (got < kMaxRequestLine) {
    ssize_t n = platform::receive_until(fd, buf.data() + got, kMaxRequestLine - got, deadline);
    if (n < 0) return false;
    if (n == 0) break;
    size_t lf = buf.find('\n', got);
    got += static_cast<size_t>(n);
    if (lf != std::string::npos && lf < got) {
      line.assign(buf, 0, lf + 1);
      return true;
    }
  }
  line.assign(buf, 0, got);
  return true;
}

// A client that has gone raises no SIGPIPE in the window process; the
// socket's SO_SNDTIMEO bounds each send.
bool send_all(int fd, std::string_view s) { return platform::send_all(fd, s); }

// Closing a socket with unread request bytes makes Linux send a reset, which
// can destroy the end of an answer still on its way. So: end our side, read
// what the client still sends until it closes (bounded), then close.
void close_after_answer(util::UniqueFd fd, std::chrono::milliseconds linger) {
  shutdown(fd.get(), SHUT_WR);
  platform::drain_until(fd.get(), Clock::now() + linger, 64 * 1024);
}

// For a client that has no business here: the answer is ended and what the
// client already sent is dropped (so the close sends no reset), but nothing
// is waited for.
void close_without_waiting(util::UniqueFd fd) {
  shutdown(fd.get(), SHUT_WR);
  char sink[4096];
  for (size_t discarded = 0; discarded < 64 * 1024;) {
    ssize_t n = recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    discarded += static_cast<size_t>(n);
  }
}

// The n-th word (from 0) of a valid UTF-8 line, words being separated by runs
// of Unicode white space.
std::optional<std::string_view> word_at(std::string_view line, int n) {
  int index = -1;
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < line.size();) {
    size_t at = i;
    bool space = util::is_white_space(util::next_code_point(line, i));
    if (!space && !in_word) {
      in_word = true;
      start = at;
      ++index;
    } else if (space && in_word) {
      in_word = false;
      if (index == n) return line.substr(start, at - start);
    }
  }
  if (in_word && index == n) return line.substr(start);
  return std::nullopt;
}

// Timing does not tell how many leading characters of a guess were right.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Decimal digits with at most one leading "+"; leading zeros allowed.
std::optional<uint64_t> parse_file_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A Linux file name can hold any byte but "/" and NUL: keep it on one log line.
std::string log_safe(std::string_view name) {
  std::string out = util::flatten_line_breaks(util::lossy_utf8(name));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string extension_bytes(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

// The plain filename= travels unencoded inside the header, so only an
// extension of letters and digits may go there: a Linux extension can hold
// quotes and line breaks, which would split the answer.
bool is_plain_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (char c : ext)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void answer_not_found(int fd, std::string_view body) {
  std::string head = answer_head("404 Not Found", "text/plain; charset=utf-8", body.size());
  if (send_all(fd, head)) send_all(fd, body);
}

// Sends exactly the size the head promised: a file that grows meanwhile is
// cut there, one that shrinks ends the connection without the log line.
void answer_file(int fd, const SharedFile& file) {
  util::UniqueFd in(open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return;
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device ||
      st.st_ino != file.inode)
    return;
  // O_NONBLOCK only kept open() from hanging on a FIFO put in the file's place.
  fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string head =
      answer_head("200 OK", content_type_for(file.path), size, content_disposition(file.path));
  bool complete = send_all(fd, head);
  char buf[8192];
  uint64_t sent = 0;
  while (complete && sent < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - sent));
    ssize_t n = pread(in.get(), buf, want, static_cast<off_t>(sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !send_all(fd, std::string_view(buf, static_cast<size_t>(n)))) complete = false;
    sent += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  in.reset();
  if (complete) util::append_log("手機已下載 " + log_safe(display_name(file.path)));
}

}  // namespace

Route route_request_line(std::string_view line, std::string_view token, size_t file_count) {
  const Route not_this{Route::kNotThisShare};
  if (line.size() < 4 || line.substr(0, 4) != "GET " || token.empty()) return not_this;
  auto target = word_at(line, 1);
  if (!target || target->size() < 1 + token.size() || target->front() != '/' ||
      !same_bytes(target->substr(1, token.size()), token))
    return not_this;
  std::string_view rest = target->substr(1 + token.size());
  if (rest.empty() || rest == "/") return {Route::kIndex};
  if (rest.front() == '/') {
    auto number = parse_file_number(rest.substr(1));
    if (number && *number < file_count) return {Route::kFile, *number};
  }
  return {Route::kNoSuchPage};
}

std::string answer_head(std::string_view status, std::string_view content_type,
                        uint64_t content_length, std::string_view disposition) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(content_length) + "\r\n";
  if (!disposition.empty()) {
    head += "Content-Disposition: ";
    head += disposition;
    head += "\r\n";
  }
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

std::string index_page(std::string_view token, const std::vector<SharedFile>& files) {
  std::string page =
      "<!doctype html><meta charset=utf-8><meta name=viewport "
      "content='width=device-width,initial-scale=1'><title>Quorvel PDF</title><body "
      "style='font:18px sans-serif;margin:24px'><h3>點檔名下載</h3>";
  for (size_t i = 0; i < files.size(); ++i) {
    page += "<p><a href='/";
    page += token;
    page += "/" + std::to_string(i) + "' style='font-size:20px'>";
    page += util::html_escape(display_name(files[i].path));
    page += "</a></p>";
  }
  return page;
}

std::string content_disposition(const fs::path& path) {
  std::string ext = os_str_to_string(path);
  std::string plain = is_plain_extension(ext) ? "file." + ext : "file";
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
         percent_encode(display_name(path));
}

std::string content_type_for(const fs::path& path) {
  std::string ext = lowercase_extension(path);
  if (ext == "pdf") return "application/pdf";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string lowercase_extension(const fs::path& path) {
  return util::ascii_lower(os_str_to_string(path));
}

std::string os_str_to_string(const fs::path& path) {
  return util::lossy_utf8(extension_bytes(path));
}

std::string display_name(const fs::path& path) {
  return util::lossy_utf8(path.filename().string());
}

namespace {

enum class Answered {
  kNothing,   // no answer written: the socket needs no lingering close
  kNotFound,  // a 404: closed at once, so link-less clients cannot hold slots
  kServed,    // a page or a file: closed gently, so its end arrives whole
};

// Reads the request line and writes the answer.
Answered answer_connection(ShareConnection& c) {
  const int fd = c.socket.get();
  timeval send_timeout{};
  send_timeout.tv_sec = c.limits.send_timeout.count() / 1000;
  send_timeout.tv_usec = (c.limits.send_timeout.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  std::string line;
  bool have_line = read_request_line(fd, Clock::now() + c.limits.request_deadline, line);
  bool still_ours = c.slots ? c.slots->finish_waiting(c.slot_id) : true;
  if (!have_line || !still_ours || !util::is_valid_utf8(line)) return Answered::kNothing;

  Route route = route_request_line(line, c.token, c.files.size());
  switch (route.kind) {
    case Route::kNotThisShare: answer_not_found(fd, kNotThisShareBody); return Answered::kNotFound;
    case Route::kNoSuchPage: answer_not_found(fd, kNoSuchPageBody); return Answered::kNotFound;
    case Route::kIndex: {
      std::string page = index_page(c.token, c.files);
      if (send_all(fd, answer_head("200 OK", "text/html; charset=utf-8", page.size())))
        send_all(fd, page);
      break;
    }
    case Route::kFile: answer_file(fd, c.files[route.file]); break;
  }
  return Answered::kServed;
}

}  // namespace

void serve_share_connection(ShareConnection c) {
  Answered answered = Answered::kNothing;
  try {
    answered = answer_connection(c);
  } catch (...) {
    // Out of memory and the like: this client gets no (more) answer, and
    // the thread still ends in order.
  }
  // Before the close: an evicting accept thread must never see a reused fd.
  if (c.slots) c.slots->finish_waiting(c.slot_id);
  if (answered == Answered::kServed) {
    close_after_answer(std::move(c.socket), c.limits.linger);
  } else {
    if (answered == Answered::kNotFound)
      close_without_waiting(std::move(c.socket));
    else
      c.socket.reset();
  }
  if (c.slots) c.slots->leave(c.slot_id);
}

}  // namespace share
