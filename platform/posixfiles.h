// What the parts of the POSIX side share: an owned descriptor, and a write
// that puts all its bytes at an offset.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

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

}  // namespace velkor::platform::posix
