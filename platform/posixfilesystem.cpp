// The POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/comparefile.h"
#include "platform/filesystem.h"
#include "platform/posixfiles.h"

namespace velkor::platform {

namespace {

using posix::descriptor;
using posix::fromcall;
using posix::fromerrno;
using posix::fromstat;
using posix::posixinput;

// Opens first and asks the open file: one lookup of the path. Opening does
// not wait on a pipe, and whatever is not a regular file is closed again.
openedfile openstatusat(int folder, const std::string& path) {
  const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {{fromerrno(errno), entrykind::other, 0, {}, 0}, nullptr};
  auto file = std::make_unique<posixinput>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {{outcome::failed, entrykind::other, 0, {}, 0}, nullptr};
  const filestatus status = fromstat(info);
  if (status.kind != entrykind::file) file.reset();
  return {status, std::move(file)};
}

// Closes a listing stream exactly once.
struct directorycloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// A folder held open: names are looked up from it, not from the root.
class posixfolder final : public folderhandle {
 public:
  explicit posixfolder(int fd) : fd_(fd) {}
  outcome lookup(const std::string& name) override {
    if (::faccessat(fd_.get(), name.c_str(), F_OK, 0) == 0) return outcome::ok;
    return fromerrno(errno);
  }
  openedfile openstatus(const std::string& name) override { return openstatusat(fd_.get(), name); }

  // The folder is held open for lookups only: listing it opens it once more.
  std::optional<std::vector<std::string>> list() override {
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<DIR, directorycloser> listing(::fdopendir(fd));
    if (!listing) {
      ::close(fd);
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
  }

 private:
  descriptor fd_;
};

// flock, not a record lock: it belongs to the open file, not to the process,
// so a second hold in the same process is refused too, and closing some
// other descriptor of the file does not drop it.
class posixhold final : public archivehold {
 public:
  explicit posixhold(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  // A rename replaces a file whatever holds it: this hold lasts until the
  // new file's, taken before the rename, has taken its place.
  void letgoforreplace() override {}

 private:
  descriptor fd_;
};

// Errors that say the file system keeps no locks, not that a lock is held.
bool nolocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

#ifdef O_PATH
// A folder opened only to look names up from needs no right to list it.
constexpr int searchonly = O_PATH;
#else
constexpr int searchonly = 0;
#endif

// Whether the folder at `path` can be seen to hold anything but "." and "..".
bool holdsentries(const std::string& path) {
  const std::unique_ptr<DIR, directorycloser> listing(::opendir(path.c_str()));
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  return false;
}

class posixfilesystem final : public filesystem {
 public:
  outcome exists(const std::string& path) override {
    if (::access(path.c_str(), F_OK) == 0) return outcome::ok;
    return fromerrno(errno);
  }

  filestatus status(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {fromerrno(errno), entrykind::other, 0, {}, 0};
    return fromstat(info);
  }

  openedfile openstatus(const std::string& path) override { return openstatusat(AT_FDCWD, path); }

  std::unique_ptr<folderhandle> openfolder(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | searchonly);
    if (fd < 0) return std::make_unique<pathfolder>(*this, path);
    return std::make_unique<posixfolder>(fd);
  }

  resolvedpath resolvelink(const std::string& path) override {
    std::string current = path;
    // As many links as the kernel itself follows; a loop ends as ELOOP would.
    for (int links = 0; links <= 40; ++links) {
      struct stat info {};
      if (::lstat(current.c_str(), &info) != 0) return {fromerrno(errno), current};
      if (!S_ISLNK(info.st_mode)) return {outcome::ok, current};
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
      target.resize(static_cast<std::size_t>(length));
      current = target.front() == '/' ? target : posix::directoryof(current) + "/" + target;
    }
    return {};
  }

  heldarchive holdarchive(const std::string& path, holdkind kind) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {fromerrno(errno), nullptr};
    auto hold = std::make_unique<posixhold>(fd);
    const int operation = (kind == holdkind::read ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int error = ::flock(fd, operation) == 0 ? 0 : errno;
    if (error == EBADF) {
      // NFS emulates flock by a lock that takes a file open for writing.
      // One that cannot be opened so cannot be locked there at all.
      const int writable = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (writable < 0) {
        error = ENOLCK;
      } else {
        hold = std::make_unique<posixhold>(writable);
        error = ::flock(writable, operation) == 0 ? 0 : errno;
      }
    }
    if (error == EWOULDBLOCK) return {outcome::held, nullptr};
    if (error != 0 && !nolocks(error)) return {outcome::failed, nullptr};
    // Another run may have put its rebuild at the path after the opening
    // and let go of it before the lock: this hold is then on a file no
    // longer there.
    struct stat held {};
    struct stat atpath {};
    if (::fstat(hold->fd(), &held) != 0) return {outcome::failed, nullptr};
    if (::stat(path.c_str(), &atpath) != 0) return {fromerrno(errno), nullptr};
    if (held.st_dev != atpath.st_dev || held.st_ino != atpath.st_ino) {
      return {outcome::held, nullptr};
    }
    return {outcome::ok, std::move(hold)};
  }

  volumefacts volume(const std::string& path) override { return posix::volumeof(-1, path).facts; }

  createdfile create(const std::string& path, createkind kind) override {
    return posix::createfile(path, kind);
  }

  // Each check is a call into the system alone: nothing to spare together.
  std::vector<outcome> removeeach(const std::vector<removerequest>& requests) override {
    return removeonebyone(*this, requests);
  }

  outcome remove(const std::string& path, const removecondition& condition) override {
    switch (condition.when) {
      case removecondition::kind::none:
        return fromcall(::unlink(path.c_str()));
      case removecondition::kind::samefile:
        return removeifsame(path, condition.expected);
      case removecondition::kind::samebytes:
        return removeifsamebytes(path, condition.expected, *condition.against, condition.offset);
      case removecondition::kind::notheld:
        return removeleftover(path);
    }
    return outcome::failed;
  }

  outcome makefolder(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return outcome::ok;
    const int error = errno;
    if (error == ENOENT) return outcome::notfound;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return outcome::ok;
    }
    return outcome::failed;
  }

  outcome removedirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) == 0) return outcome::ok;
    // POSIX allows either code for a folder that still holds entries;
    // FAT through FUSE answers EPERM.
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST || holdsentries(path)) return outcome::notempty;
    return fromerrno(error);
  }

  outcome link(const std::string& path, const std::string& to) override {
    if (::link(path.c_str(), to.c_str()) == 0) return outcome::ok;
    if (errno == EEXIST) return outcome::exists;
    if (posix::nosecondnames(errno)) return outcome::unsupported;
    return fromerrno(errno);
  }

  // The checks and the rename are calls by path, a moment apart; the mode
  // bits say read-only, which a run as root would otherwise ignore.
  outcome replace(const std::string& path, const std::string& to,
                  const filestatus& replacing) override {
    struct stat old {};
    if (::stat(to.c_str(), &old) != 0) return fromerrno(errno);
    if (!samefile(replacing, fromstat(old))) return outcome::failed;
    if (S_ISREG(old.st_mode) && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return outcome::failed;
    }
    if (std::rename(path.c_str(), to.c_str()) != 0) return fromerrno(errno);
    return posix::syncfolderof(to) ? outcome::ok : outcome::failed;
  }

  resolvedpath resolvefolder(const std::string& path) override {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return {fromerrno(errno), {}};
    return {outcome::ok, resolved.get()};
  }

 private:
  // POSIX cannot remove through an open file: the check and the removal are
  // two calls by path, and a save that lands between them (a few
  // microseconds) is lost. The path is followed as it was when the member was
  // read, but a link is removed itself, never what it points to.
  outcome removeifsame(const std::string& path, const filestatus& expected) {
    return removeif(path, expected, samefile);
  }

  // The member is opened and compared by path, then removed as above; a
  // save during the comparison shows in the status, which is checked again.
  outcome removeifsamebytes(const std::string& path, const filestatus& expected, inputfile& against,
                            std::uint64_t offset) {
    {
      const openedfile opened = openstatus(path);
      if (opened.status.result != outcome::ok) return opened.status.result;
      if (!opened.file || !samewrite(expected, opened.status)) return outcome::failed;
      if (comparebytes(*opened.file, 0, against, offset, expected.size) != comparison::same) {
        return outcome::failed;
      }
    }
    return removeif(path, expected, samewrite);
  }

  outcome removeif(const std::string& path, const filestatus& expected,
                   bool (*unchanged)(const filestatus&, const filestatus&)) {
    const filestatus now = status(path);
    if (now.result != outcome::ok) return now.result;
    if (!unchanged(expected, now)) return outcome::failed;
    return fromcall(::unlink(path.c_str()));
  }

  // A temporary file whose writer still lives holds its lock. One that
  // cannot be opened (no right to read it) is removed as before there were
  // locks; it is removed while the lock is held, so that no run takes it up
  // meanwhile.
  static outcome removeleftover(const std::string& path) {
    const descriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      return outcome::busy;
    }
    if (::unlink(path.c_str()) == 0) return outcome::ok;
    return errno == ENOENT ? outcome::notfound : outcome::failed;
  }
};

}  // namespace

namespace posix {

// The kernel stamps these from its own clock at every write, in steps of a
// clock tick (or of a second on ext2 and ext3, which share ext4's number):
// a second covers both. FUSE is left out whatever lies behind it: its times
// come from the program serving it, and the kernel may answer from a cache.
// copy_file_range clones extents or has the server copy on Btrfs, XFS,
// bcachefs, OCFS2 and network shares. Elsewhere (ext4, tmpfs) it only copies
// through the page cache, as the chunked copy does, but measured slower on
// ext4: its flush took longer and it slowed whatever wrote to the disk next.
// There the chunked copy does it all.
posixvolume volumeof([[maybe_unused]] int fd, [[maybe_unused]] const std::string& path) {
#ifdef __linux__
  constexpr std::uint64_t second = 1000000000;
  struct statfs info {};
  if ((fd >= 0 ? ::fstatfs(fd, &info) : ::statfs(path.c_str(), &info)) != 0) return {};
  // Each of these has kept files without a name since Linux 3.16.
  const bool unnamed = canlinkunnamed();
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
      return {{second, unnamed}, false};
    case 0x9123683E:  // Btrfs
    case 0x58465342:  // XFS
      return {{second, unnamed}, true};
    case 0xCA451A4E:  // bcachefs
    case 0x7461636F:  // OCFS2
    case 0x6969:      // NFS
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
      return {{std::nullopt, false}, true};
    default:
      return {};
  }
#else
  return {};
#endif
}

}  // namespace posix

filesystem& realfilesystem() {
  static posixfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
