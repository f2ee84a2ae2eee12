// The POSIX side of the calls unpacking adds: making folders, files that take
// their name only once written, and a rename that never replaces a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/posixfiles.h"

namespace velkor::platform {

namespace {

// A new file written with pwrite; copies into it go by chunks. `lock`, when
// open, holds the file's lock after `close` until the object goes.
class newfile final : public outputfile {
 public:
  explicit newfile(int fd, int lock = -1) : fd_(fd), lock_(lock) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    return posix::writeallat(fd_.get(), offset, from);
  }
  int fd() const { return fd_.get(); }
  bool flush() override { return ::fsync(fd_.get()) == 0; }
  bool close() override { return fd_.release(); }

 private:
  posix::descriptor fd_;
  posix::descriptor lock_;
};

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

#ifdef O_TMPFILE
// A file without a name is linked at one through its entry in /proc: the
// call that links the open file itself is for privileged processes only.
bool procknowsfiles() {
  static const bool known = ::access("/proc/self/fd", X_OK) == 0;
  return known;
}
#endif

}  // namespace

createdfile filesystem::createpending([[maybe_unused]] const std::string& path,
                                      const std::string&) {
#ifdef O_TMPFILE
  if (!procknowsfiles()) return {};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  return {outcome::ok, std::make_unique<newfile>(fd), {}};
#else
  return {};
#endif
}

// A link, unlike a rename, fails where the name is taken.
moveresult filesystem::namepending(outputfile& file, const std::string& path) {
  auto* created = dynamic_cast<newfile*>(&file.unwrapped());
  if (created == nullptr) return moveresult::failed;
  const std::string entry = "/proc/self/fd/" + std::to_string(created->fd());
  if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return moveresult::moved;
  }
  return errno == EEXIST ? moveresult::exists : moveresult::failed;
}

// Only ever asked for a temporary name. Taken, it is another run unpacking
// the same member into the same folder, which moves it away in a moment:
// tried again, as a file held for a moment is. The lock tells another run's
// `removeleftover` that the file is being written; it lasts until the file
// has been moved, past the close that reports a deferred write error.
createdfile filesystem::createnew(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const outcome result = errno == ENOENT   ? outcome::notfound
                           : errno == EEXIST ? outcome::busy
                                             : outcome::failed;
    return {result, nullptr, {}};
  }
  // Where the file system keeps no locks, runs cannot see each other's files.
  const int lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  return {outcome::ok, std::make_unique<newfile>(fd, lock), {}};
}

// A temporary file whose writer still lives holds its lock. One that cannot
// be opened (no right to read it) is removed as before there were locks.
outcome filesystem::removeleftover(const std::string& path) {
  const posix::descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return outcome::busy;
  }
  // Removed while the lock is held: no run can take it up meanwhile.
  if (::unlink(path.c_str()) == 0) return outcome::ok;
  return errno == ENOENT ? outcome::notfound : outcome::failed;
}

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
