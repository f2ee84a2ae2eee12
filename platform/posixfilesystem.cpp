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

#include "platform/compare.h"
#include "platform/filesystem.h"
#include "platform/gatheringoutput.h"
#include "platform/posixfiles.h"

namespace velkor::platform {

namespace {

using posix::descriptor;

class posixinput final : public inputfile {
 public:
  explicit posixinput(int fd) : fd_(fd) {}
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

bool offloadscopies(int fd);

// Small writes gathered, the rest written at once with pwrite.
class posixoutput final : public gatheringoutput {
 public:
  explicit posixoutput(int fd) : fd_(fd), kernelcopies_(offloadscopies(fd)) {}
  ~posixoutput() override { drain(); }

  int fd() const { return fd_.get(); }
  // Whether copies into this file are best left to the kernel: asked once.
  bool kernelcopies() const { return kernelcopies_; }

 protected:
  bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    return posix::writeallat(fd_.get(), offset, from);
  }
  bool syncfile() override { return ::fsync(fd_.get()) == 0; }
  bool closefile() override { return fd_.release(); }

 private:
  descriptor fd_;
  bool kernelcopies_;
};

// Lets the kernel copy, which clones extents where the file system shares
// them or has the server copy on a network share. Returns how many
// bytes it copied: it stops at the first thing it cannot do (another file
// system, no support, an error, or a source shorter than `length`) and leaves
// the rest to the chunked copy, which then tells a read failure from a write
// failure.
#ifdef __linux__
std::uint64_t copyinkernel(int from, std::uint64_t fromoffset, int to, std::uint64_t tooffset,
                           std::uint64_t length) {
  constexpr std::uint64_t largeststep = 1 << 30;
  std::uint64_t done = 0;
  while (done < length) {
    auto in = static_cast<off_t>(fromoffset + done);
    auto out = static_cast<off_t>(tooffset + done);
    const auto step = static_cast<std::size_t>(std::min(length - done, largeststep));
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, step, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    done += static_cast<std::uint64_t>(copied);
  }
  return done;
}

// True for the file systems where copy_file_range clones extents or has the
// server copy. Elsewhere (ext4, tmpfs) it only copies through the page cache,
// as the chunked copy does, but measured slower on ext4: its flush took longer
// and it slowed whatever wrote to the disk next. There the chunked copy does
// it all.
bool offloadscopies(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0x9123683E:  // btrfs
    case 0x58465342:  // XFS
    case 0xCA451A4E:  // bcachefs
    case 0x7461636F:  // OCFS2
    case 0x6969:      // NFS
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
      return true;
    default:
      return false;
  }
}
#else
// Elsewhere the chunked copy does it all.
std::uint64_t copyinkernel(int, std::uint64_t, int, std::uint64_t, std::uint64_t) { return 0; }
bool offloadscopies(int) { return false; }
#endif

outcome fromerrno(int error) {
  return (error == ENOENT || error == ENOTDIR) ? outcome::notfound : outcome::failed;
}

filestatus fromstat(const struct stat& info) {
  const entrykind kind = S_ISREG(info.st_mode)   ? entrykind::file
                         : S_ISDIR(info.st_mode) ? entrykind::directory
                                                 : entrykind::other;
  const auto changed = static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  return {outcome::ok,
          kind,
          static_cast<std::uint64_t>(info.st_size),
          {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
          changed};
}

// A call that returns 0 or -1 and sets errno.
outcome fromcall(int result) { return result == 0 ? outcome::ok : fromerrno(errno); }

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
  std::optional<foldernames> list() override {
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<DIR, directorycloser> listing(::fdopendir(fd));
    if (!listing) {
      ::close(fd);
      return std::nullopt;
    }
    foldernames names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;
      names.add(entry->d_name);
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

std::string directoryof(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether `path` names the file open as `fd`, the link itself if it is one.
bool stillat(int fd, const std::string& path) {
  struct stat open {};
  struct stat atpath {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &atpath) == 0 &&
         open.st_dev == atpath.st_dev && open.st_ino == atpath.st_ino;
}

// How a file system that keeps no owner or mode of its own answers a change
// of either (FAT through FUSE, some network and cloud mounts), and how any
// answers a change it does not permit.
bool cannotset(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
         error == EPERM;
}

// Whether the open file, whatever access the file system gave it, lets
// nobody do more than the old archive `old` did, and belongs to its owner or
// to this run's user.
bool nowiderthan(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  const bool narrower = (now.st_mode & 07777 & ~(old.st_mode & 07777)) == 0;
  return narrower && (now.st_uid == old.st_uid || now.st_uid == ::geteuid());
}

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
    if (fd < 0) return filesystem::openfolder(path);
    return std::make_unique<posixfolder>(fd);
  }

  std::unique_ptr<inputfile> openread(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<posixinput>(fd);
  }

  // Truncating what stands there would write through a planted link, or into
  // every other name of a hard-linked file. A folder is not unlinked and
  // then makes the exclusive create fail.
  createdfile createwrite(const std::string& path) override {
    ::unlink(path.c_str());
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return {fromerrno(errno), nullptr, {}};
    auto file = std::make_unique<posixoutput>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {outcome::failed, nullptr, {}};
    return {outcome::ok, std::move(file), fromstat(info).id};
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
      current = target.front() == '/' ? target : directoryof(current) + "/" + target;
    }
    return {};
  }

  heldarchive holdarchive(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {fromerrno(errno), nullptr};
    auto hold = std::make_unique<posixhold>(fd);
    int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (error == EBADF) {
      // NFS emulates flock by a lock that takes a file open for writing.
      // One that cannot be opened so cannot be locked there at all.
      const int writable = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (writable < 0) {
        error = ENOLCK;
      } else {
        hold = std::make_unique<posixhold>(writable);
        error = ::flock(writable, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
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

  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override {
    auto* input = dynamic_cast<posixinput*>(&from);
    auto* output = dynamic_cast<posixoutput*>(&to);
    if (input == nullptr || output == nullptr) {
      return copybychunks(from, fromoffset, to, tooffset, length);
    }
    if (length == 0) return copyresult::ok;
    // A small member goes straight from its file into the gathered writes.
    const auto room = output->gather(tooffset, length);
    if (!room) return copyresult::writefailed;
    if (!room->empty()) {
      if (input->readexact(fromoffset, *room)) return copyresult::ok;
      output->ungather(room->size());
      return copyresult::readfailed;
    }
    if (!output->drain()) return copyresult::writefailed;
    const std::uint64_t done = output->kernelcopies() ? copyinkernel(input->fd(), fromoffset,
                                                                     output->fd(), tooffset, length)
                                                      : 0;
    return copybychunks(from, fromoffset + done, to, tooffset + done, length - done);
  }

  // The open file is the one created: while it is open, no other file can
  // take its number. Windows refuses to replace a read-only file; here the
  // mode bits of the file say it, and a run as root would otherwise ignore
  // them.
  outcome replace(outputfile& file, const std::string& from, const std::string& to,
                  const filestatus& expected) override {
    auto* created = dynamic_cast<posixoutput*>(&file.unwrapped());
    if (created == nullptr || !stillat(created->fd(), from)) return outcome::failed;
    const filestatus old = status(to);
    if (old.result != outcome::ok || !samefile(expected, old)) return outcome::failed;
    struct stat info {};
    if (::stat(to.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return outcome::failed;
    }
    return fromcall(std::rename(from.c_str(), to.c_str()));
  }

  bool copyaccess(const std::string& from, const std::string& to) override {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return false;
    const descriptor file(::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return false;
    // The owner first: a change of owner may clear mode bits. Without the
    // right to give the file away, the group alone, if the run is in it.
    bool refused = false;
    if (::fchown(file.get(), info.st_uid, info.st_gid) != 0) {
      if (!cannotset(errno)) return false;
      refused = true;
      if (errno == EPERM && ::fchown(file.get(), static_cast<uid_t>(-1), info.st_gid) != 0 &&
          !cannotset(errno)) {
        return false;
      }
    }
    if (::fchmod(file.get(), info.st_mode & 07777) != 0) {
      if (!cannotset(errno)) return false;
      refused = true;
    }
    return !refused || nowiderthan(file.get(), info);
  }

  bool syncdirectoryof(const std::string& path) override {
    const descriptor directory(
        ::open(directoryof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.get() >= 0 && ::fsync(directory.get()) == 0;
  }

  outcome removefile(const std::string& path) override { return fromcall(::unlink(path.c_str())); }

  outcome removecreated(outputfile& file, const std::string& path) override {
    auto* created = dynamic_cast<posixoutput*>(&file.unwrapped());
    if (created == nullptr) return outcome::failed;
    if (!stillat(created->fd(), path)) return outcome::notfound;
    return removefile(path);
  }

  // POSIX cannot remove through an open file: the check and the removal are
  // two calls by path, and a save that lands between them (a few
  // microseconds) is lost. The path is followed as it was when the member was
  // read, but a link is removed itself, never what it points to.
  outcome removeifsame(const std::string& path, const filestatus& expected) override {
    const filestatus now = status(path);
    if (now.result != outcome::ok) return now.result;
    if (!samefile(expected, now)) return outcome::failed;
    return removefile(path);
  }

  outcome removeifsamebytes(const std::string& path, const filestatus& expected, inputfile& archive,
                            std::uint64_t offset) override {
    return comparethenremove(*this, path, expected, archive, offset);
  }

  std::optional<std::uint64_t> changewindow(const std::string& path) override {
    return posixchangewindow(path);
  }

  outcome removedirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) == 0) return outcome::ok;
    // POSIX allows either code for a folder that still holds entries;
    // FAT through FUSE answers EPERM.
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST || holdsentries(path)) return outcome::notempty;
    return fromerrno(error);
  }

  resolvedpath resolvefolder(const std::string& path) override {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return {fromerrno(errno), {}};
    return {outcome::ok, resolved.get()};
  }
};

}  // namespace

filesystem& realfilesystem() {
  static posixfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
