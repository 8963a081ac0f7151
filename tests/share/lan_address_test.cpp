// The LAN address and who can reach a share, in network namespaces the test
// makes itself (root and iproute2; skipped where the machine does not allow
// them). Only the namespaces' own addresses are ever connected to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "share/share_server.h"
#include "share_test_util.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace sharetest {
namespace {

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in("/", argv, 10s) == 0;
}

// Runs fn on a thread of its own that has joined the namespace: a network
// namespace is a property of the thread, and sockets keep the namespace they
// were made in.
void in_netns(const std::string& name, const std::function<void()>& fn) {
  std::thread t([&] {
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    util::UniqueFd ns(fd);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    ns.reset();
    fn();
  });
  t.join();
}

class LanAddress : public ShareTest {
 protected:
  void SetUp() override {
    const std::string id = std::to_string(getpid());
    a_ = "q13a" + id;
    b_ = "q13b" + id;
    if (!have_program("ip") || !ip({"netns", "add", a_}))
      GTEST_SKIP() << "network namespaces are not available here";
    made_.push_back(a_);
    ASSERT_TRUE(ip({"-n", a_, "link", "set", "lo", "up"}));
  }
  void TearDown() override {
    server_.reset();
    ShareTest::TearDown();
    for (const auto& n : made_) ip({"netns", "del", n});
  }
  // A second namespace joined to the first by a veth pair 10.213.7.1 (here)
  // and 10.213.7.2 (there).
  void add_peer(bool default_route) {
    ASSERT_TRUE(ip({"netns", "add", b_}));
    made_.push_back(b_);
    if (!ip({"link", "add", "v" + a_, "netns", a_, "type", "veth", "peer", "name", "v" + b_,
             "netns", b_}))
      GTEST_SKIP() << "veth pairs are not available here";
    ASSERT_TRUE(ip({"-n", a_, "addr", "add", "10.213.7.1/24", "dev", "v" + a_}));
    ASSERT_TRUE(ip({"-n", b_, "addr", "add", "10.213.7.2/24", "dev", "v" + b_}));
    ASSERT_TRUE(ip({"-n", a_, "link", "set", "v" + a_, "up"}));
    ASSERT_TRUE(ip({"-n", b_, "link", "set", "v" + b_, "up"}));
    ASSERT_TRUE(ip({"-n", b_, "link", "set", "lo", "up"}));
    if (default_route) {
      ASSERT_TRUE(ip({"-n", a_, "route", "add", "default", "via", "10.213.7.2"}));
    }
  }
  std::optional<std::string> lan_address() {
    std::optional<std::string> found;
    in_netns(a_, [&] {
      if (auto a = share::find_lan_ipv4()) found = share::ipv4_text(*a);
    });
    return found;
  }
  util::Result<share::ShareServer> start_in_a(const fs::path& file, bool loopback) {
    std::optional<util::Result<share::ShareServer>> r;
    in_netns(a_, [&] { r.emplace(share::start_share({file}, loopback, quick_limits())); });
    return std::move(*r);
  }
  // curl from the peer namespace; its exit code (7: could not connect).
  int curl_from_b(const std::string& url, const fs::path& out) {
    return run_in(dir(), {"ip", "netns", "exec", b_, "curl", "-sS", "--max-time", "5", "-o",
                          out.string(), url});
  }

  std::string a_, b_;
  std::vector<std::string> made_;
  std::optional<share::ShareServer> server_;
};

TEST_F(LanAddress, OnlyLoopbackMeansNoLan) {
  EXPECT_EQ(lan_address(), std::nullopt);
  fs::path file = make_file("a.pdf", "A");
  auto s = start_in_a(file, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "這台電腦沒有連上區網（Wi-Fi 或網路線）");
  EXPECT_TRUE(start_in_a(file, true).ok());
}

TEST_F(LanAddress, DefaultRouteGivesTheVethAddressAndThePeerDownloads) {
  add_peer(true);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(lan_address(), "10.213.7.1");
  if (!have_program("curl")) GTEST_SKIP() << "curl missing";

  fs::path file = dir() / "a.pdf";
  write_big_file(file, 200000);
  auto s = start_in_a(file, false);
  ASSERT_TRUE(s.ok()) << s.error().text;
  server_.emplace(std::move(s.value()));
  LinkParts link = parse_link(server_->link());
  EXPECT_EQ(link.host, "10.213.7.1");
  EXPECT_EQ(curl_from_b(server_->link(), dir() / "got.pdf"), 0);
  EXPECT_EQ(run_in(dir(), {"cmp", file.string(), (dir() / "got.pdf").string()}), 0);
  // Bound to the LAN address alone, not to every interface.
  int error = 0;
  in_netns(a_, [&] { const util::UniqueFd fd(connect_errno(link.port, error, "127.0.0.1")); });
  EXPECT_EQ(error, ECONNREFUSED);

  // A loopback share cannot be reached from the peer.
  auto local = start_in_a(file, true);
  ASSERT_TRUE(local.ok());
  LinkParts l = parse_link(local->link());
  EXPECT_EQ(l.host, "127.0.0.1");
  EXPECT_EQ(curl_from_b("http://10.213.7.1:" + std::to_string(l.port) + "/" + l.token + "/0",
                        dir() / "no.pdf"),
            7);
}

TEST_F(LanAddress, LanWithoutDefaultRouteIsStillFound) {
  add_peer(false);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(lan_address(), "10.213.7.1");
}

}  // namespace
}  // namespace sharetest
