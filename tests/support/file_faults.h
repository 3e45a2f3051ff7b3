// Folders and files that cannot take a write, made for a test's lifetime: a small tmpfs (full,
// or read-only once sealed), a folder with the immutable attribute (which binds root too), and a
// limit on the size of files (a write cut short as on a full disk, with no privilege needed).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace faults {

// A tmpfs mounted on a folder for the test's lifetime: `size` bytes, read-only after Seal().
class TmpfsMount {
 public:
  TmpfsMount(const std::string& folder, const char* size) : folder_(folder) {
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ =
        ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
    options_ = options;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  bool Seal() {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   options_.c_str()) == 0;
  }

 private:
  std::string folder_, options_, error_;
  bool mounted_ = false;
};

// A folder made immutable, where even root creates nothing; the flag is cleared at the end.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!set_) error_ = std::strerror(errno);
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool Set() const { return set_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool set_ = false;
  std::string error_;
};

// Files may grow to `bytes` only while this lives, with SIGXFSZ ignored: a write past the limit
// stops part way, then fails with EFBIG ("File too large"): cut short as on a full disk, with
// no privilege needed. The limit and the signal's handling are restored at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &oldAction_) != 0 || ::getrlimit(RLIMIT_FSIZE, &old_) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    signalSet_ = true;
    const struct rlimit limit { bytes, old_.rlim_max };
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!set_) error_ = std::strerror(errno);
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
    if (signalSet_) ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return set_; }
  const std::string& Error() const { return error_; }

 private:
  struct rlimit old_ {};
  struct sigaction oldAction_ {};
  bool signalSet_ = false;
  bool set_ = false;
  std::string error_;
};

// Fills the file system under `folder` with a file of its own there; false if it never filled.
inline bool Fill(const std::string& folder) {
  const int fd =
      ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string page(4096, 'f');
  bool full = false;
  for (int pages = 0; pages < 1000 && !full; ++pages) {
    full = ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size());
  }
  ::close(fd);
  return full;
}

}  // namespace faults
