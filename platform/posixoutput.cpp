// The life of a file a run creates on POSIX: made as its kind says, written
// (small writes gathered, large copies left to the kernel where it clones
// them), and in the end named, or removed while its path still names it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/gatheringoutput.h"
#include "platform/posixfiles.h"
#include "platform/unfinished.h"

namespace velkor::platform::posix {

namespace {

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
#else
// Elsewhere the chunked copy does it all.
std::uint64_t copyinkernel(int, std::uint64_t, int, std::uint64_t, std::uint64_t) { return 0; }
#endif

outcome linkthenunlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return outcome::exists;
    if (!nosecondnames(errno)) return outcome::failed;
    // Neither a rename that refuses to replace nor a link: look, then rename.
    // Only a file made in the moment between the two is lost to it.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return outcome::exists;
    if (errno != ENOENT) return outcome::failed;
    return std::rename(from.c_str(), to.c_str()) == 0 ? outcome::ok : outcome::failed;
  }
  // The file has its name: a temporary name left behind is removed next time.
  ::unlink(from.c_str());
  return outcome::ok;
}

// Gives the file `from` the name `to` only while nothing has that name: a
// file that stands there, whatever it holds, is never replaced.
outcome movenew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return outcome::ok;
  }
  if (errno == EEXIST) return outcome::exists;
  if (!nosecondnames(errno)) return outcome::failed;
#endif
  return linkthenunlink(from, to);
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

// Gives the open file the access rights of the file `info` describes, and
// its owner and group where this run may set them: giving a file away
// takes privileges most runs lack, and lacking them is no failure.
bool takeaccess(int fd, const struct stat& info) {
  // The owner first: a change of owner may clear mode bits. Without the
  // right to give the file away, the group alone, if the run is in it.
  bool refused = false;
  if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
    if (!cannotset(errno)) return false;
    refused = true;
    if (errno == EPERM && ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0 &&
        !cannotset(errno)) {
      return false;
    }
  }
  if (::fchmod(fd, info.st_mode & 07777) != 0) {
    if (!cannotset(errno)) return false;
    refused = true;
  }
  return !refused || nowiderthan(fd, info);
}

#ifdef O_TMPFILE
// Whether the kernel lets this run link an open file by its descriptor
// alone: recent kernels allow it for a file the process opened itself,
// older ones only to a process that may search any folder
// (CAP_DAC_READ_SEARCH), refusing it as if the file had no path (ENOENT).
// Learnt at the first link, for the rest of the run.
std::atomic<bool> linksbydescriptor{true};

// Gives the open file without a name the name `to`. Linking by descriptor
// spares the lookup of the file's entry in /proc, as dear as the create.
outcome linkunnamed(int fd, const std::string& to) {
  const auto answer = [] { return errno == EEXIST ? outcome::exists : outcome::failed; };
  if (linksbydescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return outcome::ok;
    if (errno != ENOENT) return answer();
  }
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return answer();
  }
  // Refused by descriptor, named by its entry: the same folder was there.
  linksbydescriptor.store(false, std::memory_order_relaxed);
  return outcome::ok;
}
#endif

// A file's entry for a stop and what the stop removes it by. Both are made
// before the entry is taken, and it is filled in without allocating: while
// its owner is at work a stop waits for it, and a stop may have interrupted
// another thread inside the allocator.
struct stopentry {
  std::unique_ptr<stoptarget> target;
  std::unique_ptr<unfinishedfile> unfinished;  // gone before `target`
};

// Taken before a file is made at `path`.
stopentry reservestop(const std::string& path) {
  auto target = std::make_unique<stoptarget>(stoptarget{path, 0, 0});
  return {std::move(target), std::make_unique<unfinishedfile>()};
}

// The file is made as `fd`: a stop removes it from now on. One whose
// identity cannot be told is left out.
void madeat(stopentry& entry, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    entry.unfinished->gone();
    return;
  }
  entry.target->device = info.st_dev;
  entry.target->inode = info.st_ino;
  entry.unfinished->made(*entry.target);
}

class posixoutput final : public gatheringoutput {
 public:
  // `lock`, when open, holds the file's lock after `close` until the file
  // has been moved or removed. `stop`, for a file made at a name, is its
  // entry for a stop.
  posixoutput(int fd, std::string path, createkind kind, int lock = -1, stopentry stop = {})
      : gatheringoutput(std::move(path), kind),
        fd_(fd),
        lock_(lock),
        target_(std::move(stop.target)),
        unfinished_(std::move(stop.unfinished)) {}
  ~posixoutput() override { drain(); }

  copyresult copyfrom(inputfile& from, std::uint64_t fromoffset, std::uint64_t tooffset,
                      std::uint64_t length) override {
    if (length == 0) return copyresult::ok;
    // A small member goes straight from its file into the gathered writes.
    const auto room = gather(tooffset, length);
    if (!room) return copyresult::writefailed;
    if (!room->empty()) {
      if (from.readexact(fromoffset, *room)) return copyresult::ok;
      ungather(room->size());
      return copyresult::readfailed;
    }
    if (!drain()) return copyresult::writefailed;
    // Only a file this system opened has a descriptor the kernel can copy
    // from; any other is copied by chunks.
    const auto* source = dynamic_cast<const posixinput*>(&from);
    const std::uint64_t done =
        source != nullptr && source->fd() >= 0 && fd_.get() >= 0 && kernelcopies()
            ? copyinkernel(source->fd(), fromoffset, fd_.get(), tooffset, length)
            : 0;
    return copybychunks(from, fromoffset + done, *this, tooffset + done, length - done);
  }

  commitresult commit(const std::string& to, const std::optional<filestatus>& replacing) override {
    switch (kind()) {
      case createkind::pending:
        return link(to);
      case createkind::temporary:
        return move(to);
      case createkind::rebuild: {
        if (unfinished_) unfinished_->settle();
        const commitresult replaced = replace(to, replacing);
        if (unfinished_ && !replaced.named) unfinished_->kept();
        return replaced;
      }
    }
    return {};
  }

  outcome discard() override {
    if (unfinished_) unfinished_->settle();
    const outcome removed = removeown();
    if (unfinished_) unfinished_->gone();
    return removed;
  }

 protected:
  bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    return writeallat(fd_.get(), offset, from);
  }
  bool syncfile() override { return ::fsync(fd_.get()) == 0; }
  bool closefile() override { return fd_.release(); }

 private:
  outcome removeown() {
    outcome removed = outcome::ok;
    if (kind() != createkind::pending) {
      const int open = fd_.get() >= 0 ? fd_.get() : lock_.get();
      removed = open >= 0 && stillat(open, path()) ? fromcall(::unlink(path().c_str()))
                                                   : outcome::notfound;
    }
    close();
    lock_.release();
    return removed;
  }

  // A link, unlike a rename, fails where the name is taken. What was
  // gathered is written first: the file is whole before it has its name. A
  // write error the system defers to the close shows only after the file
  // has its name: it fails the commit all the same.
  commitresult link(const std::string& to) {
    outcome named = outcome::failed;
#ifdef O_TMPFILE
    if (drain()) named = linkunnamed(fd_.get(), to);
#endif
    const bool closed = close();
    if (named != outcome::ok) return {named, false};
    return {closed ? outcome::ok : outcome::failed, true};
  }

  // Closed first, so that a deferred write error keeps the file from its
  // name. Moved or not, it leaves its temporary name.
  commitresult move(const std::string& to) {
    if (unfinished_) unfinished_->settle();
    outcome moved = outcome::failed;
    if (close()) moved = movenew(path(), to);
    if (moved != outcome::ok) ::unlink(path().c_str());
    lock_.release();
    if (unfinished_) unfinished_->gone();
    return {moved, moved == outcome::ok};
  }

  // The open file is the one created: while it is open, no other file can
  // take its number. Windows refuses to replace a read-only file; here the
  // mode bits of the file say it, and a run as root would otherwise ignore
  // them. The checks and the rename are calls by path, a moment apart.
  commitresult replace(const std::string& to, const std::optional<filestatus>& replacing) {
    if (!replacing || fd_.get() < 0 || !stillat(fd_.get(), path())) return {};
    struct stat old {};
    if (::stat(to.c_str(), &old) != 0 || !samefile(*replacing, fromstat(old))) return {};
    // Its owner's alone until now, it takes the access of the very file it
    // replaces; one left beside a read-only archive has it too.
    if (!takeaccess(fd_.get(), old)) return {outcome::unsupported, false};
    if (S_ISREG(old.st_mode) && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return {};
    if (std::rename(path().c_str(), to.c_str()) != 0) return {fromerrno(errno), false};
    if (unfinished_) unfinished_->gone();
    // The members go only once the archive holding them survives a power cut.
    const bool closed = close();
    const bool synced = syncfolderof(to);
    return {closed && synced ? outcome::ok : outcome::failed, true};
  }

  // Whether copies into this file are best left to the kernel: asked once,
  // at the first copy too large to gather.
  bool kernelcopies() {
    if (!kernelcopies_) kernelcopies_ = volumeof(fd_.get(), {}).offloadscopies;
    return *kernelcopies_;
  }

  descriptor fd_;
  descriptor lock_;
  std::optional<bool> kernelcopies_;
  std::unique_ptr<stoptarget> target_;
  std::unique_ptr<unfinishedfile> unfinished_;  // gone before `target_`
};

// Truncating what stands there would write through a planted link, or into
// every other name of a hard-linked file. A folder is not unlinked and then
// makes the exclusive create fail. Made for its owner alone, it lets nobody
// read a byte the archive it replaces may keep from them; `commit` gives it
// that archive's access.
createdfile createrebuild(const std::string& path) {
  ::unlink(path.c_str());
  stopentry stop = reservestop(path);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return {fromerrno(errno), nullptr, {}};
  madeat(stop, fd);
  auto file = std::make_unique<posixoutput>(fd, path, createkind::rebuild, -1, std::move(stop));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const outcome removed = file->discard();
    return {outcome::failed, nullptr, {}, removed != outcome::ok && removed != outcome::notfound};
  }
  return {outcome::ok, std::move(file), fromstat(info).id};
}

// How a failed exclusive create of `path` ended; nothing where no live run
// holds the name. Taken, a temporary name is another run unpacking the same
// member into the same folder, which holds the file's lock and moves it away
// in a moment: tried again, as a file held for a moment is. But ntfs-3g
// answers EEXIST on a full volume too, where no run holds the name: it
// cannot be made, and waiting for it would cost every member seconds. Where
// the lock cannot be asked (no locks, no right to open), the name is taken
// for another run's.
std::optional<outcome> whycreatefailed(const std::string& path, int error) {
  if (error == ENOENT) return outcome::notfound;
  if (error != EEXIST) return outcome::failed;
  const descriptor found(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (found.get() < 0) return errno == ENOENT ? std::nullopt : std::optional(outcome::busy);
  if (::flock(found.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;
  return outcome::busy;
}

// The lock tells another run that the file is being written (its create, its
// removal of a leftover); it lasts until the file has been moved, past the
// close that reports a deferred write error. A name no run holds may be one
// another run has just moved away, or made and not yet locked: the create is
// made once more before the name counts as one that cannot be made.
createdfile createtemporary(const std::string& path) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  stopentry stop = reservestop(path);
  int fd = ::open(path.c_str(), flags, 0666);
  for (int attempt = 1; fd < 0; ++attempt) {
    const std::optional<outcome> why = whycreatefailed(path, errno);
    if (why || attempt == 2) return {why.value_or(outcome::failed), nullptr, {}};
    fd = ::open(path.c_str(), flags, 0666);
  }
  // Where the file system keeps no locks, runs cannot see each other's files.
  const int lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  madeat(stop, fd);
  return {outcome::ok,
          std::make_unique<posixoutput>(fd, path, createkind::temporary, lock, std::move(stop)),
          {}};
}

// Made in the folder of its temporary name, with no name of its own; where
// the file system keeps no such file, at the temporary name.
createdfile createpending(const std::string& path) {
#ifdef O_TMPFILE
  if (canlinkunnamed()) {
    const int fd = ::open(directoryof(path).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return {outcome::ok, std::make_unique<posixoutput>(fd, path, createkind::pending), {}};
    }
  }
#endif
  return createtemporary(path);
}

}  // namespace

// Where the file system keeps no hard links (FAT, exFAT, some network and
// FUSE file systems), or the call is missing.
bool nosecondnames(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EINVAL || error == EXDEV;
}

bool syncfolderof(const std::string& path) {
  const descriptor folder(::open(directoryof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

// A file without a name is linked at one by its descriptor, or through its
// entry in /proc where the kernel refuses that (see `linkunnamed`).
bool canlinkunnamed() {
#ifdef O_TMPFILE
  static const bool known = ::access("/proc/self/fd", X_OK) == 0;
  return known;
#else
  return false;
#endif
}

createdfile createfile(const std::string& path, createkind kind) {
  switch (kind) {
    case createkind::pending:
      return createpending(path);
    case createkind::temporary:
      return createtemporary(path);
    case createkind::rebuild:
      return createrebuild(path);
  }
  return {};
}

}  // namespace velkor::platform::posix
