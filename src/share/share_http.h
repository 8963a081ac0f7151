// The share's HTTP answers: one request line per connection, request headers
// never read, one answer, then the connection closes.
//
// serve_share_connection() is the body of a connection thread and owns its
// ShareConnection; it shares nothing but the connection slots with other
// threads, so a share that stops meanwhile does not disturb a download. The
// URL only selects a position in the list fixed at the share's start: no
// path is ever built from a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "share/connection_slots.h"
#include "share/share_server.h"
#include "util/unique_fd.h"

namespace share {

inline constexpr size_t kMaxRequestLine = 8192;
inline constexpr const char* kNotThisShareBody = "找不到（分享可能已經結束）";
inline constexpr const char* kNoSuchPageBody = "not found";

struct ShareConnection {
  util::UniqueFd socket;  // closed by serve_share_connection
  std::vector<SharedFile> files;
  std::string token;
  std::shared_ptr<ConnectionSlots> slots;
  uint64_t slot_id = 0;
  ShareLimits limits;
};

void serve_share_connection(ShareConnection connection);

// Where a request line leads.
struct Route {
  enum Kind { kNotThisShare, kIndex, kFile, kNoSuchPage } kind;
  uint64_t file = 0;  // for kFile
};
Route route_request_line(std::string_view line, std::string_view token, size_t file_count);

// The complete head of an answer, ending in the empty line.
std::string answer_head(std::string_view status, std::string_view content_type,
                        uint64_t content_length, std::string_view disposition = {});
std::string index_page(std::string_view token, const std::vector<SharedFile>& files);
// "attachment; filename=\"file.EXT\"; filename*=UTF-8''<name>" for a path.
std::string content_disposition(const fs::path& path);
std::string content_type_for(const fs::path& path);

// RFC 3986 unreserved bytes stay; every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view bytes);
// Extensions as UTF-8 (invalid sequences become U+FFFD), without the dot.
std::string lowercase_extension(const fs::path& path);
std::string os_str_to_string(const fs::path& path);
// The path's last component as UTF-8, or "" when it has none.
std::string display_name(const fs::path& path);

}  // namespace share
