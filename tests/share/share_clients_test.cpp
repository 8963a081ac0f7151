// Real clients against a loopback share: curl and wget save byte-identical
// files under the names the answer gives; hostile Linux names cannot add a
// header or a log line; files that change after the start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "share/share_server.h"
#include "share_test_util.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace sharetest {
namespace {

// TearDown resets server_ before ShareTest::TearDown runs.
class ShareClients : public ShareTest {
 protected:
  // Starts a loopback share of the files; the link.
  std::string share(const std::vector<fs::path>& files,
                    share::ShareLimits limits = quick_limits()) {
    // true asks for a loopback share. On failure the test is marked failed and an empty link is
    // returned, with server_ left unset.
    auto s = share::start_share(files, true, limits);
    if (!s.ok()) {
      ADD_FAILURE() << s.error().text;
      return "";
    }
    server_.emplace(std::move(s.value()));
    return server_->link();
  }
  std::string target(int file) const {
    const std::string& l = server_->link();
    std::string base = l.substr(l.find('/', 7));
    base.erase(base.rfind('/'));
    return base + "/" + std::to_string(file);
  }
  uint16_t port() const { return parse_link(server_->link()).port; }
  void TearDown() override {
    server_.reset();
    ShareTest::TearDown();
  }
  std::optional<share::ShareServer> server_;
};

// Header names in the order curl reports them, and the values by name.
std::vector<std::string> header_lines(const std::string& head) {
  // Splits a response head at CRLF and stops at the blank line that ends it, or where no CRLF is
  // left. The status line comes first, and each header stays as one "Name: value" string.
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(ShareClients, CurlAndWgetSaveTheChineseNameByteForByte) {
  if (!have_program("curl") || !have_program("wget")) GTEST_SKIP() << "curl or wget missing";
  fs::path src = dir() / "報價單.PDF";
  write_big_file(src, 300000);
  std::string link = share({src});
  fs::path out = env_.root() / "out";
  fs::create_directories(out);

  ASSERT_EQ(run_in(out, {"curl", "-sS", "--max-time", "10", "-D", "head.txt", "-o", "body", link}),
            0);
  EXPECT_EQ(run_in(out, {"cmp", src.string(), "body"}), 0);
  // The plain filename falls back to "file" plus the source's extension, while filename* carries
  // the real name's UTF-8 bytes percent-encoded. An upper-case .PDF still gives application/pdf.
  EXPECT_EQ(header_lines(testsupport::read_file(out / "head.txt")),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: application/pdf",
                                      "Content-Length: 300000",
                                      "Content-Disposition: attachment; filename=\"file.PDF\"; "
                                      "filename*=UTF-8''%E5%A0%B1%E5%83%B9%E5%96%AE.PDF",
                                      "Cache-Control: no-store", "Connection: close"}));

  // curl -J takes only the plain name.
  fs::path curl_dir = out / "curl";
  fs::create_directories(curl_dir);
  ASSERT_EQ(run_in(curl_dir, {"curl", "-sS", "--max-time", "10", "-OJ", link}), 0);
  EXPECT_EQ(run_in(curl_dir, {"cmp", src.string(), "file.PDF"}), 0);

  // wget prefers the encoded name.
  fs::path wget_dir = out / "wget";
  fs::create_directories(wget_dir);
  ASSERT_EQ(
      run_in(wget_dir, {"wget", "-q", "--tries=1", "--timeout=10", "--content-disposition", link}),
      0);
  EXPECT_EQ(run_in(wget_dir, {"cmp", src.string(), "報價單.PDF"}), 0);
  // Stopping the server and waiting for its threads makes sure the download's log line is written
  // before the log is read.
  server_.reset();
  ASSERT_TRUE(share::wait_for_share_threads(5s));
  EXPECT_EQ(ShareTest::log_text().find("手機已下載 報價單.PDF\n") != std::string::npos, true);
}

TEST_F(ShareClients, IndexPageAndAsciiNamesWithCurl) {
  if (!have_program("curl")) GTEST_SKIP() << "curl missing";
  fs::path a = make_file("R&D <1>.pdf", "one");
  fs::path b = make_file("a b&c.txt", "two");
  std::string link = share({a, b});
  std::string page;
  // With two files the link shows an index page. The names on it are HTML-escaped, and each entry
  // links to target(n) in single quotes.
  ASSERT_EQ(run_in(dir(), {"curl", "-sS", "--max-time", "10", link}, 15s, &page), 0);
  EXPECT_NE(page.find("R&amp;D &lt;1&gt;.pdf</a>"), std::string::npos) << page;
  EXPECT_NE(page.find(target(1) + "'"), std::string::npos) << page;

  std::string head;
  // With two files the link ends in '/', so appending 1 asks for the second file. Its unknown
  // extension gives octet-stream, and the space and & are percent-encoded in filename*.
  std::string url = link + "1";
  ASSERT_EQ(run_in(dir(), {"curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/null", url},
                   15s, &head),
            0);
  EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(head.find("filename*=UTF-8''a%20b%26c.txt\r\n"), std::string::npos) << head;
}

TEST_F(ShareClients, HostileNamesAddNoHeaderAndNoLogLine) {
  if (!have_program("curl")) GTEST_SKIP() << "curl missing";
  fs::path evil = make_file("x.pdf\"\r\nX-Evil: 1", "evil");
  fs::path lf = make_file("two\nlines\x1b[31m.pdf", "lf");
  std::string link = share({evil, lf});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string head;
    ASSERT_EQ(run_in(dir(),
                     {"curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/null",
                      link + std::to_string(i)},
                     15s, &head),
              0);
    auto lines = header_lines(head);
    // Six lines, as in the first test: the status line and five headers, with none injected by the
    // names.
    EXPECT_EQ(lines.size(), 6u) << head;
    EXPECT_EQ(head.find("\nX-Evil"), std::string::npos);
    // The text after the first name's last dot is not kept as an extension, so its fallback is a
    // bare "file"; the second name keeps .pdf.
    EXPECT_NE(head.find(i == 0 ? "filename=\"file\"; " : "filename=\"file.pdf\"; "),
              std::string::npos)
        << head;
  }
  server_.reset();
  ASSERT_TRUE(share::wait_for_share_threads(5s));
  std::string log = log_text();
  // The start line and two downloads, each on one line of its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_NE(log.find("手機已下載 two lines [31m.pdf\n"), std::string::npos) << log;
}

TEST_F(ShareClients, FilesThatChangeAfterTheStart) {
  fs::path gone = make_file("gone.pdf", "gone");
  fs::path swapped = make_file("swapped.pdf", "original");
  fs::path other = make_file("other.pdf", "someone else's");
  share({gone, swapped});
  fs::remove(gone);
  fs::remove(swapped);
  // At the shared path there is now a symlink to a file that was never shared.
  fs::create_symlink(other, swapped);

  // Deleted, or a link to another file: closed without an answer.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Both requests connect but get no bytes back, not even an error status.
    RawReply r = raw_exchange(port(), "GET " + target(i) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.bytes, "");
  }
  // The first 34 characters are "/", a 32-character token and "/", which is the share's index
  // path. The deleted file is still listed there.
  RawReply index = raw_exchange(port(), "GET " + target(0).substr(0, 34) + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(index.bytes.find(">gone.pdf</a>"), std::string::npos) << index.bytes;
}

// A client that has read only the head while the file is cut short or grows.
// Its small receive window keeps most of the file unsent meanwhile.
TEST_F(ShareClients, ExactlyTheSizePromisedIsSentAndOnlyACompleteCopyIsLogged) {
  // 16 MiB is far more than the 32 KiB receive buffer passed to connect_to, so most of the file is
  // still unsent when its size changes.
  const uint64_t size = 16u << 20;
  fs::path shrinks = dir() / "shrinks.pdf";
  fs::path grows = dir() / "grows.pdf";
  write_big_file(shrinks, size);
  write_big_file(grows, size);
  share({shrinks, grows});

  struct Row {
    const char* name;
    int file;
    bool cut;  // truncated, else appended
  };
  for (const Row& row : {Row{"truncated", 0, true}, Row{"appended", 1, false}}) {
    SCOPED_TRACE(row.name);
    int fd = connect_to(port(), "127.0.0.1", 32 * 1024);
    ASSERT_GE(fd, 0);
    util::UniqueFd owner(fd);
    std::string req = "GET " + target(row.file) + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    char first[256];
    // A single recv of up to 256 bytes before the change: the head carrying Content-Length has
    // already been sent.
    ssize_t n = recv(fd, first, sizeof first, 0);
    ASSERT_GT(n, 0);
    const fs::path& path = row.file == 0 ? shrinks : grows;
    // The file is truncated to 1 MiB, or grown by 4 MiB to 20 MiB.
    fs::resize_file(path, row.cut ? (1u << 20) : size + (4u << 20));
    std::string all = std::string(first, static_cast<size_t>(n)) + read_all(fd, 10s);
    owner.reset();
    // Content-Length is the size at request time. A truncated file ends the body early, and a
    // grown file still sends exactly 16 MiB.
    EXPECT_NE(all.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    if (row.cut)
      EXPECT_LT(body_of(all).size(), size);
    else
      EXPECT_EQ(body_of(all).size(), size);
  }
  server_.reset();
  ASSERT_TRUE(share::wait_for_share_threads(5s));
  std::string log = log_text();
  // Only grows.pdf, whose copy was complete, is logged as downloaded.
  EXPECT_EQ(log.find("手機已下載 shrinks.pdf"), std::string::npos) << log;
  EXPECT_NE(log.find("手機已下載 grows.pdf"), std::string::npos) << log;
}

// Request headers that arrive after the answer began are read and dropped at
// the end, so the close sends no reset that could destroy the body's tail.
TEST_F(ShareClients, LateRequestBytesDoNotResetTheDownload) {
  const uint64_t size = 32u << 20;
  fs::path big = dir() / "big.pdf";
  write_big_file(big, size);
  share({big});
  int fd = connect_to(port(), "127.0.0.1", 64 * 1024);
  ASSERT_GE(fd, 0);
  util::UniqueFd owner(fd);
  // The request line alone, with no blank line yet.
  std::string req = "GET " + target(0) + " HTTP/1.1\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::this_thread::sleep_for(100ms);
  // The 10 KiB filler header and the blank line arrive after the answer has begun. Closing a
  // socket with unread received bytes makes Linux send a reset, which could cut off the body's
  // tail.
  std::string extra = "X-Filler: " + std::string(10 * 1024, 'f') + "\r\n\r\n";
  ASSERT_EQ(send(fd, extra.data(), extra.size(), MSG_NOSIGNAL), static_cast<ssize_t>(extra.size()));
  bool reset = false;
  std::string all = read_all(fd, 20s, &reset);
  owner.reset();
  EXPECT_FALSE(reset);
  EXPECT_EQ(body_of(all).size(), size);
}

// A client that stops reading is dropped after the send time-out.
TEST_F(ShareClients, StalledReaderIsDroppedAfterTheSendTimeOut) {
  fs::path big = dir() / "big.pdf";
  write_big_file(big, 64u << 20);
  auto limits = quick_limits();
  // 64 MiB cannot all be sent into a 32 KiB receive buffer while the client stops reading after 64
  // bytes.
  limits.send_timeout = 500ms;
  share({big}, limits);
  int fd = connect_to(port(), "127.0.0.1", 32 * 1024);
  ASSERT_GE(fd, 0);
  util::UniqueFd owner(fd);
  std::string req = "GET " + target(0) + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char head[64];
  ASSERT_GT(recv(fd, head, sizeof head, 0), 0);  // the copy has begun
  server_.reset();                               // the download now holds the last share thread
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(share::wait_for_share_threads(5s));
  // Between 300 ms and 3 s: the thread ended through the 500 ms send time-out, well before the 5 s
  // wait ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 300ms);
  owner.reset();
  EXPECT_EQ(log_text().find("手機已下載"), std::string::npos);
}

}  // namespace
}  // namespace sharetest
