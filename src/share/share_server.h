// The LAN share: a short-lived HTTP server that hands finished files to a
// phone on the same network under a random token.
//
// start_share() runs on the owner's thread (the window thread) and leaves one
// detached accept thread behind, which starts one detached thread per
// connection (share_http.h). The owner keeps the ShareServer; dropping it
// sets the stop flag, and the accept thread closes the listener within about
// 100 ms. Downloads already running finish. The accept thread also ends by
// itself when the share's lifetime (15 minutes) has passed.
//
// The token lives only in the link, the accept thread and each connection;
// it is never logged and never part of an error text.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace share {

namespace fs = std::filesystem;

inline constexpr const char* kFilesGoneText = "檔案已經不在了";
inline constexpr const char* kNoLanText = "這台電腦沒有連上區網（Wi-Fi 或網路線）";
inline constexpr const char* kCannotShareText = "無法開啟分享：{}";

// Time limits and the connection cap. The defaults are what the window uses;
// tests shorten them.
struct ShareLimits {
  std::chrono::milliseconds lifetime{900'000};
  // Whole request line, across every receive: a client dribbling one byte
  // at a time cannot hold a thread longer than this.
  std::chrono::milliseconds request_deadline{15'000};
  // One send call: a phone that is slow but reading is fine, a stalled
  // client is dropped.
  std::chrono::milliseconds send_timeout{60'000};
  // After the answer: how long the lingering close waits for the client's
  // end of the stream.
  std::chrono::milliseconds linger{2'000};
  // How long an ending share waits for its connection threads.
  std::chrono::milliseconds end_wait{30'000};
  int max_connections = 32;
};

// A shared file as it was when the share started. A path that later names
// another file (replaced, swapped for a link) is not served.
struct SharedFile {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

class ShareServer {
 public:
  ShareServer(std::string link, std::vector<fs::path> files,
              std::shared_ptr<std::atomic<bool>> stop);
  ~ShareServer();
  ShareServer(ShareServer&& other) noexcept;
  ShareServer& operator=(ShareServer&& other) noexcept;
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  const std::string& link() const { return link_; }
  const std::vector<fs::path>& files() const { return files_; }
  // Taken once the accept thread runs; the send-to-phone window counts the
  // fifteen minutes from here.
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  void stop_share_on_drop();

  std::string link_;
  std::vector<fs::path> files_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<std::atomic<bool>> stop_;  // null once moved from
};

// Shares the existing regular files of the list (links are followed). The
// listener binds 127.0.0.1 with loopback set, else the LAN address found.
// One log line on success, none on failure.
util::Result<ShareServer> start_share(std::vector<fs::path> files, bool loopback,
                                      const ShareLimits& limits = {});

// This computer's address on its local network: the source address the
// system would use towards the internet, else towards 192.168.1.1, else the
// first interface that is up and neither loopback nor link-local. Sends
// nothing on the network.
std::optional<in_addr> find_lan_ipv4();

// Dotted decimal.
std::string ipv4_text(in_addr address);

// Body of the accept thread; owns the listener and closes it on ending.
void share_accept_thread(util::UniqueFd listener, std::vector<SharedFile> files, std::string token,
                         std::shared_ptr<std::atomic<bool>> stop, ShareLimits limits);

// Share threads (accept and connection threads) of every share still running.
int live_share_threads();

// Waits up to timeout for every share thread to end; true when none is left.
// For the end of the process, so no download is cut by exit().
bool wait_for_share_threads(std::chrono::milliseconds timeout);

}  // namespace share
