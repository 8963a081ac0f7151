// A file system of a given size of its own (tmpfs), for tests of a full
// disk. Mounting needs root; the mounts live in a mount namespace of the
// test program's own, so no other process sees them. mounted() is false
// where that cannot be had: such a test skips.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

inline bool own_mount_namespace() {
  static const bool ready = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ready;
}

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, int kib) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string size = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = own_mount_namespace() &&
               mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Gives the file system another size, its files kept: room comes back.
  bool resize(int kib) {
    const std::string size = "size=" + std::to_string(kib) + "k,mode=0700";
    return mounted_ && mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                             size.c_str()) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// Writes `file` until the file system holding it has no byte left.
inline void fill_up(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(1 << 16, 'f');
  for (size_t size : {block.size(), size_t{512}})
    while (write(fd, block.data(), size) > 0) {
    }
  close(fd);
}

}  // namespace testsupport
