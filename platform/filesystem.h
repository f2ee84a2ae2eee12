// The one narrow door to the operating system. Everything the repack does to
// disks goes through a `filesystem`, so tests can put a fake or faulty one in
// place of the real one. Paths are std::string: bytes passed through
// unchanged on POSIX, UTF-8 on Windows (see platform/encoding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/foldernames.h"

namespace velkor::platform {

#ifdef _WIN32
inline constexpr char separator = '\\';
#else
inline constexpr char separator = '/';
#endif

// How a call ended: `notfound` is the only failure that means "not there";
// anything else (denied lookup, I/O error) is a failure and must not be
// mistaken for absence. Some failures say more:
// - `busy`: another program has the file open or locked in a way that
//   clashes (Windows: a sharing or lock violation); worth another try soon.
// - `denied`: access denied on a file that is not read-only (Windows): often
//   a scanner or a removal in progress, so worth another try, but it may be a
//   lasting refusal too.
// - `notempty`: a folder that still holds entries could not be removed.
// - `held`: another run of velkor holds the archive (see `holdarchive`):
//   never waited for.
enum class outcome { ok, notfound, failed, busy, denied, notempty, held };

// Whether a failure may pass if the same call is made again shortly.
inline bool worthretrying(outcome result) {
  return result == outcome::busy || result == outcome::denied;
}

enum class entrykind { file, directory, other };

// Identity of a file on its volume, to tell when two paths name one file.
struct fileid {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const fileid&) const = default;
};

struct filestatus {
  outcome result = outcome::failed;
  entrykind kind = entrykind::other;
  std::uint64_t size = 0;
  fileid id;
  // When the file last changed: the change time on POSIX (nanoseconds), the
  // last write time on Windows (100-nanosecond steps). Only compared.
  std::uint64_t changed = 0;
};

// Whether `now` is still the file `then` described: same identity, size and
// change time.
inline bool samefile(const filestatus& then, const filestatus& now) {
  return then.id == now.id && then.size == now.size && then.changed == now.changed;
}

// Where a path leads, links followed: `path` is what to use in its place.
// On Windows it is UTF-8, as every path inside the tool.
struct resolvedpath {
  outcome result = outcome::failed;
  std::string path;
};

enum class copyresult { ok, readfailed, writefailed };

// How a rename that may not replace anything ended; `busy` as for `outcome`:
// another program has the file open for a moment (Windows).
enum class moveresult { moved, exists, failed, busy };

class inputfile {
 public:
  virtual ~inputfile() = default;
  // Fills `into` from `offset`; false on an error or an end of file before
  // the last byte.
  virtual bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class outputfile {
 public:
  virtual ~outputfile() = default;
  virtual bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) = 0;
  // Pushes everything written so far to stable storage.
  virtual bool flush() = 0;
  // Closing reports errors a deferred write may still raise; the destructor
  // closes silently when this was never called.
  virtual bool close() = 0;
  // The file the file system itself made, under any wrapper that counts or
  // changes calls: what `replace` and `removecreated` act through.
  virtual outputfile& unwrapped() { return *this; }
};

// A file opened for reading, with the status of what was opened.
struct openedfile {
  filestatus status;
  // Null unless `status` is that of a regular file that could be opened.
  std::unique_ptr<inputfile> file;
};

// A file created for writing, or why it could not be.
struct createdfile {
  outcome result = outcome::failed;
  std::unique_ptr<outputfile> file;  // set exactly when `result` is ok
  // The new file's identity, asked of its own handle: what the path named a
  // moment later may already be another file.
  fileid id;
};

// A run's hold on an archive: while it lasts, no other run can take a hold
// on the same file. It ends when this is destroyed, or when the run ends in
// any way, so a run that died never blocks a later one.
class archivehold {
 public:
  virtual ~archivehold() = default;
  // Called just before the held file is replaced by a rename. Where a file
  // can be replaced while held (POSIX), the hold stays until the new file's
  // own hold takes over; where it cannot (Windows), it ends here.
  virtual void letgoforreplace() = 0;
};

struct heldarchive {
  // `held` when another run holds the file, or put another file at the path
  // between the opening and the hold.
  outcome result = outcome::failed;
  std::unique_ptr<archivehold> hold;  // null unless `result` is `ok`
};

// An open folder whose entries are looked up by name: the same as the file
// system's own calls on the folder's path, a separator and the name, but a
// system that can look names up from an open folder spares walking the whole
// path again for each of many members.
class folderhandle {
 public:
  virtual ~folderhandle() = default;
  // Whether `name` is there. Most names asked about are missing, and looking
  // up a missing name is dear where the system has to scan the folder for it
  // (to ignore case, say): the folder is listed once, at the first call, and
  // a name the listing shows missing costs no lookup. Any other name costs
  // one lookup of its exact spelling, and so does every name where the
  // folder cannot be listed.
  outcome exists(const std::string& name);
  virtual openedfile openstatus(const std::string& name) = 0;

  // One lookup of the exact name.
  virtual outcome lookup(const std::string& name) = 0;
  // The folder's entries; nothing where it cannot be listed (listing needs a
  // right that lookups do not) or the system does not list it. Never taken
  // for the absence of a name: a failed listing falls back to lookups.
  virtual std::optional<foldernames> list() { return std::nullopt; }

 private:
  bool listed_ = false;
  std::optional<foldernames> names_;
};

inline outcome folderhandle::exists(const std::string& name) {
  if (!listed_) {
    names_ = list();
    listed_ = true;
  }
  if (names_ && !names_->mightcontain(name)) return outcome::notfound;
  return lookup(name);
}

class filesystem {
 public:
  virtual ~filesystem() = default;
  virtual outcome exists(const std::string& path) = 0;
  virtual filestatus status(const std::string& path) = 0;
  // Null when the file cannot be opened.
  virtual std::unique_ptr<inputfile> openread(const std::string& path) = 0;
  // Queries a path and opens it for reading if it is a regular file. A
  // system that can query the open file looks the path up once, not twice.
  virtual openedfile openstatus(const std::string& path) {
    openedfile opened{status(path), nullptr};
    if (opened.status.result == outcome::ok && opened.status.kind == entrykind::file) {
      opened.file = openread(path);
    }
    return opened;
  }
  // Never null: where the folder cannot be opened, or the system cannot look
  // names up from it, the handle looks up whole paths.
  virtual std::unique_ptr<folderhandle> openfolder(const std::string& path);
  // Creates a new regular file of this run's own: whatever entry stands at
  // `path` (a stale file, a link) is removed first, never followed, and the
  // file is then created only if nothing took its place. Fails where a
  // folder stands there.
  virtual createdfile createwrite(const std::string& path) = 0;
  // The file `path` names when its last part is a symbolic link, followed to
  // the end (a relative link leads from the link's own folder); `path` as it
  // stands when it is no link. `notfound` for a link that leads nowhere.
  virtual resolvedpath resolvelink(const std::string& path) = 0;
  // Takes a hold on the file at `path` at once, never waiting for another
  // run's hold to end. A file system without locks gives a hold that holds
  // nothing, and the run goes on as if no other run could be at work.
  virtual heldarchive holdarchive(const std::string& path) = 0;
  // Gives the file at `to` the access rights of the file at `from`, and its
  // owner and group where this run may set them: giving a file away takes
  // privileges most runs lack, and lacking them is no failure.
  virtual bool copyaccess(const std::string& from, const std::string& to) = 0;
  // Copies `length` bytes, telling which side failed if any did.
  virtual copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                               std::uint64_t tooffset, std::uint64_t length) = 0;
  // Puts the file this run created at `from`, still open as `file`, in place
  // of `to` in one step: `to` is never missing. Only while `from` still names
  // `file` and `to` is still the file `expected` describes (see `samefile`):
  // otherwise `failed`, and nothing is renamed. On Windows the rename goes
  // through `file`'s own handle and is flushed to disk before this returns;
  // on POSIX the checks and the rename are calls by path, a moment apart. A
  // read-only `to` (nobody may write to it) is refused: the user said "leave
  // this alone".
  virtual outcome replace(outputfile& file, const std::string& from, const std::string& to,
                          const filestatus& expected) = 0;
  // Makes a finished rename in the directory holding `path` survive a power cut.
  virtual bool syncdirectoryof(const std::string& path) = 0;
  virtual outcome removefile(const std::string& path) = 0;
  // Removes the file this run created at `path`, still open as `file`, only
  // while `path` still names it: never a file another program put there.
  // `notfound` when `path` names it no longer.
  virtual outcome removecreated(outputfile& file, const std::string& path) = 0;
  // Removes the file at `path` only while it is still the file `expected`
  // describes (see `samefile`); `failed` when it is another one now. On
  // Windows the check and the removal go through one handle; on POSIX they
  // are two calls, a moment apart.
  virtual outcome removeifsame(const std::string& path, const filestatus& expected) = 0;
  // As `removeifsame`, and only while the file still holds the bytes that
  // `archive` holds from `offset` on, compared through a bounded buffer; its
  // status is checked again after the comparison. `failed` when they differ.
  // On Windows the comparison, the check and the removal go through one
  // handle that no other program may write through meanwhile.
  virtual outcome removeifsamebytes(const std::string& path, const filestatus& expected,
                                    inputfile& archive, std::uint64_t offset) = 0;
  // How long after one change another may still leave the change time of a
  // file on the file system holding `path` as it was (see `filestatus`), on a
  // file system known to stamp every write at a fine step: ext4, XFS, Btrfs
  // and tmpfs on Linux, NTFS on Windows. Nothing for any other (FUSE, FAT,
  // exFAT, a network share, one it does not know): a save there may leave
  // size and change time as they were.
  virtual std::optional<std::uint64_t> changewindow(const std::string& path) = 0;
  // `notempty` when the folder still holds entries, whatever the system
  // answered (some answer "not permitted" for it): told from other failures
  // by looking, so that nothing waits on a folder that cannot go anyway.
  virtual outcome removedirectory(const std::string& path) = 0;
  // Where a folder really is, every link on the way followed: a form meant
  // only to be compared with another such form.
  virtual resolvedpath resolvefolder(const std::string& path) = 0;

  // The calls unpacking adds; by default the operating system's own
  // (platform/posixunpackfiles.cpp, platform/windowsunpackfiles.cpp).
  // Creates a new regular file for writing only where nothing stands at
  // `path`, never following a link; costs less than `createwrite`, which
  // clears the way first. Meant for temporary names: one that is taken is
  // `busy`, another run writing it for a moment.
  virtual createdfile createnew(const std::string& path);
  // Removes the temporary file at `path` that a run left, unless a run that
  // still lives is writing it: `busy` then, and it stays.
  virtual outcome removeleftover(const std::string& path);
  // Makes one folder: `ok` when a folder stands at `path` afterwards, made
  // now or before; `notfound` when its parent is missing.
  virtual outcome makefolder(const std::string& path);
  // Gives the file `from` the name `to` only while nothing has that name: a
  // file that stands there, whatever it holds, is never replaced.
  virtual moveresult movenew(const std::string& from, const std::string& to);
  // A new regular file for writing only that takes the name `path` once
  // written whole (`namepending`): a cut-off before leaves nothing of it
  // under `path`. On Linux it has no name until then, and nothing of it
  // outlives the process; on Windows it lies under `temporary` meanwhile,
  // and is renamed through its own handle. `failed` where the file system
  // keeps no file without a name (FAT, most FUSE ones): `createnew` and
  // `movenew` serve there.
  virtual createdfile createpending(const std::string& path, const std::string& temporary);
  // Gives a file from `createpending`, still open as `file`, its name `path`
  // only while nothing has that name, as `movenew` does.
  virtual moveresult namepending(outputfile& file, const std::string& path);
};

// Looks up whole paths: the folder's path, a separator and the name.
class pathfolder final : public folderhandle {
 public:
  pathfolder(filesystem& fs, std::string path) : fs_(fs), prefix_(std::move(path) + separator) {}
  outcome lookup(const std::string& name) override { return fs_.exists(prefix_ + name); }
  openedfile openstatus(const std::string& name) override { return fs_.openstatus(prefix_ + name); }

 private:
  filesystem& fs_;
  std::string prefix_;
};

inline std::unique_ptr<folderhandle> filesystem::openfolder(const std::string& path) {
  return std::make_unique<pathfolder>(*this, path);
}

// The operating system's own file system.
filesystem& realfilesystem();

// `removeifsamebytes` through the calls every file system has: the member
// opened and compared by path, then removed by `removeifsame`.
outcome comparethenremove(filesystem& fs, const std::string& path, const filestatus& expected,
                          inputfile& archive, std::uint64_t offset);

// A copy through a bounded buffer, for file systems that cannot do better.
copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length);

}  // namespace velkor::platform
