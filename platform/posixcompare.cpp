// Which POSIX file systems stamp every write with a fresh change time.
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "platform/compare.h"

namespace velkor::platform {

#ifdef __linux__
// The kernel stamps these from its own clock at every write, in steps of a
// clock tick (or of a second on ext2 and ext3, which share ext4's number):
// a second covers both. FUSE is left out whatever lies behind it: its times
// come from the program serving it, and the kernel may answer from a cache.
std::optional<std::uint64_t> posixchangewindow(const std::string& path) {
  constexpr std::uint64_t second = 1000000000;
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
      return second;
    default:
      return std::nullopt;
  }
}
#else
std::optional<std::uint64_t> posixchangewindow(const std::string&) { return std::nullopt; }
#endif

}  // namespace velkor::platform
