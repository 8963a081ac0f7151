// The share's answers: routing, heads, the index page, and what a raw
// client sees on the wire for the lines no browser sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "share/share_http.h"
#include "share/share_server.h"
#include "share_test_util.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace sharetest {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// Each row routes one request line against a two-file share, so only 0 and 1 name files. A right
// token followed by a bad page gives kNoSuchPage: a number past the list, a negative number, a
// non-number, a deeper path, or 18446744073709551616 (one past the largest uint64_t). A wrong,
// partial or upper-cased token, a method other than upper-case GET, or a line with no "/" target
// gives kNotThisShare. One leading "+" and leading zeros are allowed, so "+1" and "01" both reach
// file 1.
TEST(ShareRouting, RequestLinesLeadWhereTheyShould) {
  using R = share::Route;
  struct Row {
    const char* name;
    std::string line;
    R::Kind kind;
    // Checked only for kFile rows; rows of the other kinds leave it at 0.
    uint64_t file = 0;
  };
  const std::string t = kToken;
  // The last rows pin down the separators. Any run of ASCII blanks and tabs may part the words,
  // and a U+3000 or U+00A0 right after the target ends it. A U+3000 in place of the blank after
  // GET makes the line not this share's.
  const std::vector<Row> rows = {
      {"file 0", "GET /" + t + "/0 HTTP/1.1\r\n", R::kFile, 0},
      {"index with slash", "GET /" + t + "/ HTTP/1.1\r\n", R::kIndex},
      {"index without slash", "GET /" + t + " HTTP/1.1\r\n", R::kIndex},
      {"index without version", "GET /" + t + "/\r\n", R::kIndex},
      {"index, line without LF", "GET /" + t, R::kIndex},
      {"plus one", "GET /" + t + "/+1 HTTP/1.1\r\n", R::kFile, 1},
      {"leading zero", "GET /" + t + "/01 HTTP/1.1\r\n", R::kFile, 1},
      {"one", "GET /" + t + "/1 HTTP/1.1\r\n", R::kFile, 1},
      {"past the list", "GET /" + t + "/2 HTTP/1.1\r\n", R::kNoSuchPage},
      {"minus one", "GET /" + t + "/-1 HTTP/1.1\r\n", R::kNoSuchPage},
      {"lone plus", "GET /" + t + "/+ HTTP/1.1\r\n", R::kNoSuchPage},
      {"two plus", "GET /" + t + "/++1 HTTP/1.1\r\n", R::kNoSuchPage},
      {"letter", "GET /" + t + "/x HTTP/1.1\r\n", R::kNoSuchPage},
      {"deeper", "GET /" + t + "/1/2 HTTP/1.1\r\n", R::kNoSuchPage},
      {"u64 overflow", "GET /" + t + "/18446744073709551616 HTTP/1.1\r\n", R::kNoSuchPage},
      {"token then x", "GET /" + t + "x/0 HTTP/1.1\r\n", R::kNoSuchPage},
      {"other token", "GET /" + std::string(32, 'f') + "/0 HTTP/1.1\r\n", R::kNotThisShare},
      {"last digit changed", "GET /" + t.substr(0, 31) + "0/0 HTTP/1.1\r\n", R::kNotThisShare},
      {"token prefix", "GET /" + t.substr(0, 31) + " HTTP/1.1\r\n", R::kNotThisShare},
      {"upper-case token", "GET /0123456789ABCDEF0123456789abcdef/0 HTTP/1.1\r\n",
       R::kNotThisShare},
      {"POST", "POST /" + t + "/0 HTTP/1.1\r\n", R::kNotThisShare},
      {"lower-case get", "get /" + t + "/0 HTTP/1.1\r\n", R::kNotThisShare},
      {"GET alone", "GET\r\n", R::kNotThisShare},
      {"GET and blank", "GET \r\n", R::kNotThisShare},
      {"empty", "", R::kNotThisShare},
      {"no slash", "GET " + t + "/0 HTTP/1.1\r\n", R::kNotThisShare},
      {"ideographic space", "GET\u3000/" + t + "/1\u3000HTTP/1.1\r\n", R::kNotThisShare},
      {"ideographic space after GET ", "GET /" + t + "/1\u3000HTTP/1.1\r\n", R::kFile, 1},
      {"tab and blanks", "GET \t /" + t + "/1\tHTTP/1.1\r\n", R::kFile, 1},
      {"no-break space ends the word", "GET /" + t + "/0\u00a0x\r\n", R::kFile, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // 2 is the count of shared files here, so "/2" is already past the list.
    R r = share::route_request_line(row.line, kToken, 2);
    EXPECT_EQ(r.kind, row.kind);
    if (row.kind == R::kFile) {
      EXPECT_EQ(r.file, row.file);
    }
  }
  // With an empty expected token no line matches, not even a well-formed GET.
  EXPECT_EQ(share::route_request_line("GET /x HTTP/1.1", "", 2).kind, R::kNotThisShare);
}

// The head lines always come in this order: status, Content-Type, Content-Length, then the
// optional Content-Disposition. Cache-Control: no-store and Connection: close follow, and a blank
// line ends the head. Without the fourth argument no disposition line is written.
TEST(ShareAnswers, HeadLinesComeInOrder) {
  EXPECT_EQ(share::answer_head("404 Not Found", "text/plain; charset=utf-8", 9),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 9\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(
      share::answer_head("200 OK", "application/pdf", 5, "attachment"),
      "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 5\r\n"
      "Content-Disposition: attachment\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  // size() counts bytes, and 39 is also the Content-Length the wire test expects for the
  // not-this-share reply.
  EXPECT_EQ(std::string(share::kNotThisShareBody).size(), 39u);
}

// The type comes from the extension, case-insensitively: pdf, png, and jpg or jpeg get their own
// types, and anything else, txt included, gets octet-stream. The quoted filename is "file" plus
// the extension, or bare "file" when there is none (".profile") or the extension holds quotes or
// line breaks. filename* percent-encodes the whole name except A–Z a–z 0–9 - _ . ~, so "a b&c.txt"
// becomes a%20b%26c.txt. The byte 0xff becomes U+FFFD, sent as %EF%BF%BD.
TEST(ShareAnswers, FileNamesTypesAndDispositions) {
  struct Row {
    const char* name;
    fs::path path;
    std::string type;
    std::string disposition;
  };
  const std::vector<Row> rows = {
      {"Chinese PDF", "/x/報價單.PDF", "application/pdf",
       "attachment; filename=\"file.PDF\"; filename*=UTF-8''%E5%A0%B1%E5%83%B9%E5%96%AE.PDF"},
      {"blank and ampersand", "/x/a b&c.txt", "application/octet-stream",
       "attachment; filename=\"file.txt\"; filename*=UTF-8''a%20b%26c.txt"},
      {"png", "/x/p.png", "image/png", "attachment; filename=\"file.png\"; filename*=UTF-8''p.png"},
      {"JPEG", "/x/p.JPEG", "image/jpeg",
       "attachment; filename=\"file.JPEG\"; filename*=UTF-8''p.JPEG"},
      {"jpg", "/x/p.jpg", "image/jpeg",
       "attachment; filename=\"file.jpg\"; filename*=UTF-8''p.jpg"},
      {"no extension", "/x/README", "application/octet-stream",
       "attachment; filename=\"file\"; filename*=UTF-8''README"},
      {"hidden file", "/x/.profile", "application/octet-stream",
       "attachment; filename=\"file\"; filename*=UTF-8''.profile"},
      {"header injection", "/x/x.pdf\"\r\nX-Evil: 1", "application/octet-stream",
       "attachment; filename=\"file\"; filename*=UTF-8''x.pdf%22%0D%0AX-Evil%3A%201"},
      {"invalid UTF-8", "/x/a\xff.pdf", "application/pdf",
       "attachment; filename=\"file.pdf\"; filename*=UTF-8''a%EF%BF%BD.pdf"},
      {"unreserved kept", "/x/A-z_0.~", "application/octet-stream",
       "attachment; filename=\"file\"; filename*=UTF-8''A-z_0.~"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(share::content_type_for(row.path), row.type);
    EXPECT_EQ(share::content_disposition(row.path), row.disposition);
  }
  // The extension comes back lower-cased and without its dot.
  EXPECT_EQ(share::lowercase_extension("/x/a.PdF"), "pdf");
  EXPECT_EQ(share::os_str_to_string("/x/a.PdF"), "PdF");
}

// Each name is shown with &, <, > and " escaped while ' stays as is, and file i links to
// "/<token>/i".
TEST(ShareAnswers, IndexPageEscapesNames) {
  std::vector<share::SharedFile> files = {{"/x/R&D <1>.pdf"}, {"/x/say \"hi\" 'now'.pdf"}};
  EXPECT_EQ(share::index_page(kToken, files),
            "<!doctype html><meta charset=utf-8><meta name=viewport "
            "content='width=device-width,initial-scale=1'><title>Quorvel PDF</title><body "
            "style='font:18px sans-serif;margin:24px'><h3>點檔名下載</h3>"
            "<p><a href='/" +
                kToken +
                "/0' style='font-size:20px'>R&amp;D &lt;1&gt;.pdf</a></p>"
                "<p><a href='/" +
                kToken + "/1' style='font-size:20px'>say &quot;hi&quot; 'now'.pdf</a></p>");
}

// What a raw client sees on the wire, for lines that no browser sends.
class ShareWire : public ShareTest {
 protected:
  // Two files give index 0 (a.pdf) and index 1 (b.bin). The 600 ms request deadline is what the
  // deadline test times against. link_ supplies the port and token that the raw requests use.
  void SetUp() override {
    a_ = make_file("a.pdf", "%PDF-a");
    b_ = make_file("b.bin", "bbbb");
    auto limits = quick_limits();
    limits.request_deadline = 600ms;
    auto s = share::start_share({a_, b_}, true, limits);
    ASSERT_TRUE(s.ok()) << s.error().text;
    server_.emplace(std::move(s.value()));
    link_ = parse_link(server_->link());
  }
  // Stops the share before the base fixture's own teardown runs.
  void TearDown() override {
    server_.reset();
    ShareTest::TearDown();
  }
  fs::path a_, b_;
  // Held in an optional because the server exists only once start_share succeeds, and reset() ends
  // it at a chosen point.
  std::optional<share::ShareServer> server_;
  LinkParts link_;
};

// Lines that are not valid UTF-8 are closed with nothing written. Valid UTF-8 that is no share
// request gets the not-this-share 404, and so does sending nothing at all.
TEST_F(ShareWire, RawRequestLines) {
  const std::string t = link_.token;
  const std::string not_this =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 39\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      "找不到（分享可能已經結束）";
  const std::string no_page =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 9\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      "not found";
  struct Row {
    const char* name;
    std::string request;
    std::string expected;  // whole reply; "" = closed with nothing written
  };
  // 5 + 32 + 2 + 8,960 + 2 = 9,001 bytes, so the line runs past the 8,192 bytes kept.
  std::string long_tail(9000 - 40, 'h');
  const std::vector<Row> rows = {
      {"file 1 with headers", "GET /" + t + "/1 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4\r\n"
       "Content-Disposition: attachment; filename=\"file.bin\"; filename*=UTF-8''b.bin\r\n"
       "Cache-Control: no-store\r\nConnection: close\r\n\r\nbbbb"},
      {"no version", "GET /" + t + "/+0\r\n", "HTTP/1.1 200 OK"},
      {"wrong token", "GET /" + std::string(32, '0') + "/0 HTTP/1.1\r\n\r\n", not_this},
      {"past the list", "GET /" + t + "/2 HTTP/1.1\r\n\r\n", no_page},
      {"junk", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", ""},
      {"binary but valid UTF-8", "SSH-2.0-OpenSSH_9.2\r\n", not_this},
      {"invalid UTF-8 in the target", "GET /" + t + "/\xc3\x28 HTTP/1.1\r\n", ""},
      // 8,192 bytes are kept: the target ends in "/1hhh…", which is no file.
      {"over-long line cut", "GET /" + t + "/1" + long_tail + "\r\n", no_page},
      {"client closes at once", "", not_this},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawReply r = raw_exchange(link_.port, row.request);
    ASSERT_TRUE(r.connected);
    EXPECT_FALSE(r.reset);
    // A non-empty expectation under 20 bytes stands for the status line alone, so the "no version"
    // row checks only "HTTP/1.1 200 OK" and not the body.
    if (row.expected.size() < 20 && !row.expected.empty())
      EXPECT_EQ(status_line(r.bytes), row.expected);
    else
      EXPECT_EQ(r.bytes, row.expected);
  }
}

// The silent client must be cut between 500 ms and 2 s, around the 600 ms deadline. The dribbled
// line would take seconds to finish at 100 ms a byte, so an early close shows the deadline counts
// from the connect.
TEST_F(ShareWire, SilentAndDribblingClientsAreCutAtTheDeadline) {
  // Silent: nothing written, closed after the whole-line deadline (600 ms).
  auto t0 = std::chrono::steady_clock::now();
  int fd = connect_to(link_.port);
  ASSERT_GE(fd, 0);
  util::UniqueFd owner(fd);
  EXPECT_EQ(read_all(fd, 5s), "");
  auto silent = std::chrono::steady_clock::now() - t0;
  owner.reset();
  EXPECT_GE(silent, 500ms);
  EXPECT_LT(silent, 2s);

  // Dribbling one byte every 100 ms: the deadline covers the whole line, so
  // the connection still ends near 600 ms, not 600 ms after the last byte.
  t0 = std::chrono::steady_clock::now();
  fd = connect_to(link_.port);
  ASSERT_GE(fd, 0);
  owner.reset(fd);
  std::string line = "GET /" + link_.token + "/0 HTTP/1.1\r\n";
  bool closed = false;
  for (char c : line) {
    // MSG_NOSIGNAL turns a send on a connection the server has closed into a failed call instead
    // of SIGPIPE, and that failure is the sign of the cut.
    if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
    // Bounds the loop if the server never cuts the line.
    if (std::chrono::steady_clock::now() - t0 > 3s) break;
  }
  std::string got = read_all(fd, 3s);
  auto dribble = std::chrono::steady_clock::now() - t0;
  owner.reset();
  // The line never completes before the cut, so no reply may have been written.
  EXPECT_EQ(got, "");
  EXPECT_TRUE(closed || dribble < 3s);
  EXPECT_LT(dribble, 2500ms);
}

// Two hundred clients that connect and close must leave the server running with room to spare, so
// a final real request still gets file 0's body.
TEST_F(ShareWire, ManyConnectAndCloseClientsDoNotHurt) {
  // Each gets answer A written to a closed socket: no SIGPIPE may end us.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(link_.port);
    ASSERT_GE(fd, 0);
    // Being const and scoped to the loop body, the owner closes the socket at the end of each
    // pass.
    const util::UniqueFd owner(fd);  // closed at once
  }
  RawReply r = raw_exchange(link_.port, "GET /" + link_.token + "/0 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(r.bytes), "%PDF-a");
}

}  // namespace
}  // namespace sharetest
