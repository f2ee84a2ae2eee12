// The POSIX side of the calls unpacking adds: making folders, and a rename
// that never replaces a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/filesystem.h"

namespace velkor::platform {

namespace {

// Where the file system keeps no hard links (FAT, exFAT, some network and
// FUSE file systems), or the call is missing.
bool unsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EINVAL || error == EXDEV;
}

moveresult linkthenunlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return moveresult::exists;
    if (!unsupported(errno)) return moveresult::failed;
    // Neither a rename that refuses to replace nor a link: look, then rename.
    // Only a file made in the moment between the two is lost to it.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return moveresult::exists;
    if (errno != ENOENT) return moveresult::failed;
    return std::rename(from.c_str(), to.c_str()) == 0 ? moveresult::moved : moveresult::failed;
  }
  // The file has its name: a temporary name left behind is removed next time.
  ::unlink(from.c_str());
  return moveresult::moved;
}

}  // namespace

outcome filesystem::makefolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return outcome::ok;
  const int error = errno;
  if (error == ENOENT) return outcome::notfound;
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return outcome::ok;
  }
  return outcome::failed;
}

moveresult filesystem::movenew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return moveresult::moved;
  }
  if (errno == EEXIST) return moveresult::exists;
  if (!unsupported(errno)) return moveresult::failed;
#endif
  return linkthenunlink(from, to);
}

}  // namespace velkor::platform
