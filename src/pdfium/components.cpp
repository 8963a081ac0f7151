#include "pdfium/components.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace pdfium {
namespace fs = std::filesystem;
namespace {

// The status of the file at path when it is a regular file holding exactly
// `want`. A symbolic link never counts: the rename then replaces the link
// itself.
std::optional<struct stat> holds_bytes(const fs::path& path, const std::vector<uint8_t>& want,
                                       bool executable) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) != want.size()) return std::nullopt;
  std::vector<uint8_t> chunk(1 << 20);
  size_t done = 0;
  while (done < want.size()) {
    ssize_t n = ::read(fd.get(), chunk.data(), std::min(chunk.size(), want.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (std::memcmp(chunk.data(), want.data() + done, static_cast<size_t>(n)) != 0)
      return std::nullopt;
    done += static_cast<size_t>(n);
  }
  // An identical qpdf that lost its execute bit still could not start.
  if (executable && (st.st_mode & 0111) != 0111) {
    fchmod(fd.get(), 0755);
    fstat(fd.get(), &st);
  }
  return st;
}

// "Already in place" without inflating: beside each component lies
// "<name>.stamp", naming the stored stream it was written from and the
// file's inode, size, mode and change time as they were when its bytes were
// last found right. Any write, rename, chmod or replacement of the file
// changes its change time or inode, so a matching stamp vouches for the
// bytes; anything else falls back to inflating and comparing.
fs::path stamp_path(const fs::path& target) { return target.string() + ".stamp"; }

std::string blob_identity(const EmbeddedComponent& row) {
  return row.identity ? std::string(row.identity) : stored_stream_identity(row.data, row.size);
}

std::string stamp_text(const std::string& blob, const struct stat& st) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %llu %lld %o %lld.%09ld\n", blob.c_str(),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_ctim.tv_sec),
                st.st_ctim.tv_nsec);
  return buf;
}

bool stamp_vouches(const fs::path& target, const std::string& blob, bool executable) {
  util::UniqueFd stamp(::open(stamp_path(target).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (stamp.get() < 0) return false;
  char buf[200];
  ssize_t n = ::read(stamp.get(), buf, sizeof buf);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (executable && (st.st_mode & 0111) != 0111) return false;
  return std::string_view(buf, static_cast<size_t>(n)) == stamp_text(blob, st);
}

// Written whole under a temporary name and renamed, so a reader sees the
// old stamp or the new one. Failures only cost the next process a compare.
void write_stamp(const fs::path& target, const std::string& blob, const struct stat& st) {
  const fs::path stamp = stamp_path(target);
  const fs::path temp = stamp.string() + "." + std::to_string(::getpid()) + ".tmp";
  const std::string text = stamp_text(blob, st);
  ::unlink(temp.c_str());
  util::UniqueFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return;
  const bool ok = util::write_all(fd.get(), text);
  if (fd.close() != 0 || !ok || ::rename(temp.c_str(), stamp.c_str()) != 0) ::unlink(temp.c_str());
}

// The status of the file now at target when it is the inode `written`.
std::optional<struct stat> same_inode_at(const fs::path& target, const struct stat& written) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_ino != written.st_ino || st.st_dev != written.st_dev) return std::nullopt;
  return st;
}

// Writes the bytes to a new file; 0 or an errno value. *written gets the
// new file's status.
int write_new_file(const fs::path& path, const std::vector<uint8_t>& bytes, mode_t mode,
                   struct stat* written) {
  // A stale temporary of a crashed process that had our pid.
  ::unlink(path.c_str());
  util::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  if (fchmod(fd.get(), mode) != 0) return errno;  // the umask must not strip it
  if (!util::write_all(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return errno;
  if (fstat(fd.get(), written) != 0) return errno;
  return fd.close();
}

util::Status set_up_one(const fs::path& folder, const EmbeddedComponent& row) {
  const std::string name = row.name;
  const fs::path target = folder / name;
  const std::string blob = blob_identity(row);
  if (stamp_vouches(target, blob, row.executable)) return util::Ok{};

  std::optional<std::vector<uint8_t>> bytes = inflate_raw(row.data, row.size);
  if (!bytes) return util::make_error("內嵌元件 " + name + " 損壞");

  if (auto st = holds_bytes(target, *bytes, row.executable)) {
    write_stamp(target, blob, *st);
    return util::Ok{};
  }

  const fs::path temp = folder / (name + "." + std::to_string(::getpid()) + ".tmp");
  struct stat written {};
  if (int err = write_new_file(temp, *bytes, row.executable ? 0755 : 0644, &written)) {
    // A piece of a component is no use to anyone, and on a full disk it
    // holds the room the next try needs.
    ::unlink(temp.c_str());
    return util::os_error(err, "寫不出 " + name + "：", folder);
  }

  // rename(2) swaps the inode: processes that map or run the old file keep
  // theirs. Rewriting in place would crash them.
  if (::rename(temp.c_str(), target.c_str()) == 0) {
    if (auto st = same_inode_at(target, written)) write_stamp(target, blob, *st);
    return util::Ok{};
  }
  const int rename_err = errno;
  ::unlink(temp.c_str());
  if (auto st = holds_bytes(target, *bytes, row.executable)) {
    write_stamp(target, blob, *st);
    return util::Ok{};
  }
  return util::make_error("元件 " + name + " 被佔用，無法更新", util::os_error_text(rename_err));
}

}  // namespace

std::string stored_stream_identity(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  uLong adler = adler32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < size) {
    const uInt n = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
    crc = crc32(crc, data + done, n);
    adler = adler32(adler, data + done, n);
    done += n;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08lx%08lx-%zu", crc, adler, size);
  return buf;
}

std::optional<std::vector<uint8_t>> inflate_raw(const uint8_t* data, size_t size) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(std::max<size_t>(size * 2, 64));
  zs.next_in = const_cast<Bytef*>(data);
  size_t in_left = size;
  size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) out.resize(out.size() * 2);
    // zlib counts in 32-bit units; feed and drain at most 1 GiB at a time.
    const uInt in_chunk = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    const uInt out_chunk = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
    zs.avail_in = in_chunk;
    zs.next_out = out.data() + produced;
    zs.avail_out = out_chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    in_left -= in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
    if (rc != Z_OK) break;
    // Input used up before the last block: a cut stream.
    if (in_left == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

util::Result<fs::path> extract_components_into(const fs::path& folder,
                                               std::span<const EmbeddedComponent> table) {
  // A folder that cannot be made shows as the first row's write failure.
  (void)util::make_private_dirs(folder);
  for (const EmbeddedComponent& row : table) {
    util::Status st = set_up_one(folder, row);
    if (!st) return st.error();
  }
  return folder;
}

const util::Result<fs::path>& extract_embedded_components() {
  static const util::Result<fs::path> kept = [] {
    util::FolderResult folder = util::data_subfolder(kComponentsFolderName);
    return extract_components_into(folder.path, embedded_components());
  }();
  return kept;
}

}  // namespace pdfium
