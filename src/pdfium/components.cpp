#include "pdfium/components.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "util/data_folder.h"
#include "util/os_error.h"
#include "platform/unique_fd.h"

namespace pdfium {
namespace fs = std::filesystem;
namespace {

// True when the file at path is a regular file holding exactly `want`. A
// symbolic link never counts: the rename then replaces the link itself.
bool holds_bytes(const fs::path& path, const std::vector<uint8_t>& want, bool executable) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != want.size()) return false;
  std::vector<uint8_t> chunk(1 << 20);
  size_t done = 0;
  while (done < want.size()) {
    ssize_t n = ::read(fd.get(), chunk.data(), std::min(chunk.size(), want.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (std::memcmp(chunk.data(), want.data() + done, static_cast<size_t>(n)) != 0) return false;
    done += static_cast<size_t>(n);
  }
  // An identical qpdf that lost its execute bit still could not start.
  if (executable && (st.st_mode & 0111) != 0111) fchmod(fd.get(), 0755);
  return true;
}

// Writes the bytes to a new file; 0 or an errno value.
int write_new_file(const fs::path& path, const std::vector<uint8_t>& bytes, mode_t mode) {
  // A stale temporary of a crashed process that had our pid.
  ::unlink(path.c_str());
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  if (fchmod(fd.get(), mode) != 0) return errno;  // the umask must not strip it
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

util::Status set_up_one(const fs::path& folder, const EmbeddedComponent& row) {
  const std::string name = row.name;
  std::optional<std::vector<uint8_t>> bytes = inflate_raw(row.data, row.size);
  if (!bytes) return util::make_error("內嵌元件 " + name + " 損壞");

  const fs::path target = folder / name;
  if (holds_bytes(target, *bytes, row.executable)) return util::Ok{};

  const fs::path temp = folder / (name + "." + std::to_string(::getpid()) + ".tmp");
  if (int err = write_new_file(temp, *bytes, row.executable ? 0755 : 0644))
    return util::make_error("寫不出 " + name + "：" + util::os_error_text(err));

  // rename(2) swaps the inode: processes that map or run the old file keep
  // theirs. Rewriting in place would crash them.
  if (::rename(temp.c_str(), target.c_str()) == 0) return util::Ok{};
  const int rename_err = errno;
  ::unlink(temp.c_str());
  if (holds_bytes(target, *bytes, row.executable)) return util::Ok{};
  return util::make_error("元件 " + name + " 被佔用，無法更新", util::os_error_text(rename_err));
}

}  // namespace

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
