// What the parts of the POSIX side share: an owned descriptor, a read and a
// write at an offset, how a failed call is read, and the status of a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/filesystem.h"

namespace velkor::platform {

// What a stop removes a file by (platform/unfinished.h): its path, and its
// identity, so that a file another program put there since stays.
struct stoptarget {
  std::string path;  // never changed once the file is in the table
  dev_t device = 0;
  ino_t inode = 0;
};

}  // namespace velkor::platform

namespace velkor::platform::posix {

// Owns one descriptor and closes it exactly once.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { release(); }
  int get() const { return fd_; }
  bool release() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// False on an error, or on a write that puts nothing (a full disk).
inline bool writeallat(int fd, std::uint64_t offset, std::span<const std::uint8_t> from) {
  std::size_t done = 0;
  while (done < from.size()) {
    const ssize_t put =
        ::pwrite(fd, from.data() + done, from.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

class posixinput final : public inputfile {
 public:
  explicit posixinput(int fd) : fd_(fd) {}
  // What the output file hands the kernel to copy from
  // (platform/posixoutput.cpp).
  int fd() const { return fd_.get(); }
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  descriptor fd_;
};

inline outcome fromerrno(int error) {
  return (error == ENOENT || error == ENOTDIR) ? outcome::notfound : outcome::failed;
}

// A call that returns 0 or -1 and sets errno.
inline outcome fromcall(int result) { return result == 0 ? outcome::ok : fromerrno(errno); }

inline filestatus fromstat(const struct stat& info) {
  const entrykind kind = S_ISREG(info.st_mode)   ? entrykind::file
                         : S_ISDIR(info.st_mode) ? entrykind::directory
                                                 : entrykind::other;
  const auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(time.tv_nsec);
  };
  return {outcome::ok,
          kind,
          static_cast<std::uint64_t>(info.st_size),
          {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
          nanoseconds(info.st_ctim),
          nanoseconds(info.st_mtim)};
}

// The folder holding `path`.
inline std::string directoryof(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether `path` names the file open as `fd`, the link itself if it is one.
inline bool stillat(int fd, const std::string& path) {
  struct stat open {};
  struct stat atpath {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &atpath) == 0 &&
         open.st_dev == atpath.st_dev && open.st_ino == atpath.st_ino;
}

// What the volume holding the open file `fd`, or `path` where `fd` is -1,
// tells of itself, and whether copies onto it are best left to the kernel,
// which clones them or has the server copy them (Btrfs, XFS, NFS, SMB): only
// the output file asks that (platform/posixfilesystem.cpp).
struct posixvolume {
  volumefacts facts;
  bool offloadscopies = false;
};
posixvolume volumeof(int fd, const std::string& path);

// Whether a file made without a name can be given one later
// (platform/posixoutput.cpp).
bool canlinkunnamed();

// Whether a failed link says the file system keeps no hard links (FAT,
// exFAT, some network and FUSE ones), or the call is missing.
bool nosecondnames(int error);

// Flushes the folder holding `path`: what was renamed in it survives a
// power cut.
bool syncfolderof(const std::string& path);

// A new file at `path` as `kind` says (platform/posixoutput.cpp).
createdfile createfile(const std::string& path, createkind kind);

}  // namespace velkor::platform::posix
