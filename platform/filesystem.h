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
#include <utility>
#include <vector>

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
// - `exists`: a name was taken where nothing may be replaced (`commit`,
//   `link`).
// - `unsupported`: the file system offers no such thing (`link` where it
//   keeps no hard links: FAT, exFAT; a rebuild's `commit` where the new
//   file can neither take the access rights of the file it replaces nor be
//   left no wider than it).
enum class outcome { ok, notfound, failed, busy, denied, notempty, held, exists, unsupported };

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
  // When the file last changed: the change time on POSIX (nanoseconds),
  // which every write moves, and so do a link made or removed, a rename or
  // new rights, and which no program sets back; the last write time on
  // Windows (100-nanosecond steps). Only compared.
  std::uint64_t changed = 0;
  // When its content was last written, in the same steps: the modification
  // time on POSIX, the last write time on Windows. A program may set it.
  std::uint64_t modified = 0;
};

// Whether `now` is still the file `then` described: same identity, size and
// change time.
inline bool samefile(const filestatus& then, const filestatus& now) {
  return then.id == now.id && then.size == now.size && then.changed == now.changed;
}

// Whether `now` shows nothing a write changes since `then`: same identity,
// size and modification time, whatever befell its entry (another of its
// names removed, its rights changed). Only its bytes tell a save whose time
// was set back.
inline bool samewrite(const filestatus& then, const filestatus& now) {
  return then.id == now.id && then.size == now.size && then.modified == now.modified;
}

// Where a path leads, links followed: `path` is what to use in its place.
// On Windows it is UTF-8, as every path inside the tool.
struct resolvedpath {
  outcome result = outcome::failed;
  std::string path;
};

enum class copyresult { ok, readfailed, writefailed };

class inputfile {
 public:
  virtual ~inputfile() = default;
  // Fills `into` from `offset`; false on an error or an end of file before
  // the last byte.
  virtual bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// How `create` makes a file, and so how `commit` gives it its name.
enum class createkind {
  // A new file for a name that nothing holds yet (an unpacked member),
  // asked for at its temporary name. It takes its name only once written
  // whole, never in place of another file. Where the system keeps a file
  // without a name (Linux), it has none until then and nothing of it
  // outlives the process; elsewhere it lies at the temporary name meanwhile
  // (Windows renames it through its own handle), or is made as `temporary`
  // where the file system keeps no file without a name (FAT, most FUSE ones).
  pending,
  // A new file at the temporary name, closed and then moved to its name
  // where nothing has that name. A temporary name that is taken is `busy`:
  // another run writing the same member for a moment. Another run's
  // `remove(path, ifnotheld())` leaves it while it is written.
  temporary,
  // The rebuild of an archive: whatever entry stands at the path (a stale
  // rebuild, a link) is removed first, never followed. Where the system
  // keeps access rights (POSIX), the new file is its owner's alone until
  // `commit` gives it those of the file it replaces, just before the
  // rename. Its writer flushes it before `commit`, which renames it over the
  // archive.
  rebuild,
};

// How `commit` ended. `named`: the file has its name, even where something
// failed afterwards (a write error the system defers to the close, a folder
// that could not be flushed).
struct commitresult {
  outcome result = outcome::failed;
  bool named = false;
};

// A file this run created, which knows where it is and how it was made.
// Writes may be gathered in memory: `flush`, `close`, `commit` and `discard`
// write them out first.
class outputfile {
 public:
  explicit outputfile(std::string path) : path_(std::move(path)) {}
  virtual ~outputfile() = default;
  // The path it was created at: its temporary name, or the rebuild's.
  const std::string& path() const { return path_; }

  virtual bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) = 0;
  // Copies `length` bytes of `from`, telling which side failed if any did.
  virtual copyresult copyfrom(inputfile& from, std::uint64_t fromoffset, std::uint64_t tooffset,
                              std::uint64_t length) = 0;
  // Pushes everything written so far to stable storage.
  virtual bool flush() = 0;
  // Closing reports errors a deferred write may still raise; the destructor
  // closes silently when this was never called.
  virtual bool close() = 0;
  // Gives the file the name `to` and closes it. A new file takes it only
  // while nothing has it (`exists` otherwise); one that was not named is
  // left to `discard`, after which nothing of it remains. A rebuild replaces
  // `to` in one step (`to` is never missing), only while its path still
  // names this file and `to` is still the file `replacing` describes (see
  // `samefile`), and never a read-only `to` (the user said "leave this
  // alone"); it takes `to`'s access rights first (`unsupported` when it can
  // neither take them nor stay no wider), then the rename is made to
  // survive a power cut. A rebuild that was not renamed stays at its path.
  // `busy` leaves the file as it was, to be committed again.
  virtual commitresult commit(const std::string& to,
                              const std::optional<filestatus>& replacing) = 0;
  // Removes the file while its path still names it, never a file another
  // program put there (`notfound` then), and closes it.
  virtual outcome discard() = 0;

 private:
  std::string path_;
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
  // moment later may already be another file. Known for a rebuild.
  fileid id;
  // A rebuild that was made but whose identity could not be told, and then
  // could not be removed either: it stands at its path.
  bool leftover = false;
};

// When `remove` may remove a file.
struct removecondition {
  enum class kind {
    none,
    // Only while it is still the file `expected` describes (see `samefile`).
    samefile,
    // As `samewrite`, and only while it holds the bytes `against` holds from
    // `offset` on, compared through a bounded buffer; its status is checked
    // again after the comparison.
    samebytes,
    // Unless a run that still lives is writing it: a temporary file of
    // `createkind::temporary` that a run left (`busy` then, and it stays).
    notheld,
  };
  kind when = kind::none;
  filestatus expected{};
  inputfile* against = nullptr;
  std::uint64_t offset = 0;
};

inline removecondition always() { return {}; }
inline removecondition ifsame(const filestatus& expected) {
  return {removecondition::kind::samefile, expected, nullptr, 0};
}
inline removecondition ifsamebytes(const filestatus& expected, inputfile& against,
                                   std::uint64_t offset) {
  return {removecondition::kind::samebytes, expected, &against, offset};
}
inline removecondition ifnotheld() { return {removecondition::kind::notheld, {}, nullptr, 0}; }

// One file of many to remove (see `filesystem::removeeach`).
struct removerequest {
  std::string path;
  removecondition condition;
};

// What a volume tells of itself.
struct volumefacts {
  // How long after one change another may still leave the change time of a
  // file on the volume as it was (see `filestatus`), on a file system known
  // to stamp every write at a fine step: ext4, XFS, Btrfs and tmpfs on
  // Linux, NTFS on Windows. Nothing for any other (FUSE, FAT, exFAT, a
  // network share, one it does not know): a save there may leave size and
  // change time as they were.
  std::optional<std::uint64_t> changewindow;
  // Whether a `pending` file is made there without any name until it is
  // committed: on Linux file systems known to keep such files (ext2 to
  // ext4, XFS, Btrfs, tmpfs). No run leaves a temporary file there, so a
  // file at a temporary name is someone else's.
  bool unnamedfiles = false;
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

// Whose hold: a rebuild's keeps every other run out; a reading run's (an
// unpack, a listing, `--status`) keeps a rebuild out and lets other readers
// in. On Windows a reader that has the archive open keeps the rebuild from
// replacing it, so a reader must be kept from a rebuild as a rebuild is.
enum class holdkind { rebuild, read };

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
  // The folder's entries but "." and "..", named as paths inside the tool
  // name them (UTF-8 on Windows), in the order the system gives them;
  // nothing where it cannot be listed (listing needs a right that lookups do
  // not) or the system does not list it. `exists` never takes a failed
  // listing for the absence of a name: it falls back to lookups.
  virtual std::optional<std::vector<std::string>> list() = 0;

 private:
  bool listed_ = false;
  std::optional<foldernames> names_;
};

inline outcome folderhandle::exists(const std::string& name) {
  if (!listed_) {
    listed_ = true;
    if (const auto entries = list()) {
      names_.emplace();
      for (const std::string& entry : *entries) names_->add(entry);
    }
  }
  if (names_ && !names_->mightcontain(name)) return outcome::notfound;
  return lookup(name);
}

// The file system, by family: looking, resolving, the volume, creating and
// removing, and the run's hold. Conveniences built on these calls (making
// parents, comparing bytes, copying by chunks) are plain functions beside
// it. Adding a call: declare it here and forward it in
// `forwardingfilesystem`, make it in platform/posixfilesystem.cpp,
// platform/windowsfilesystem.cpp and the model
// (tests/support/modelfilesystem.cpp), and count it in
// tests/support/faultinjection.h. Every call of this interface, of
// `folderhandle`, `outputfile` and `inputfile` is pure: the seam is made
// over each of them itself, not over a forwarding wrapper, so it does not
// build until it counts a call added to any.
class filesystem {
 public:
  virtual ~filesystem() = default;

  virtual outcome exists(const std::string& path) = 0;
  virtual filestatus status(const std::string& path) = 0;
  // Queries a path and opens it for reading if it is a regular file, with
  // one lookup of the path where the system can query the open file.
  virtual openedfile openstatus(const std::string& path) = 0;
  // Never null: where the folder cannot be opened, or the system cannot look
  // names up from it, the handle looks up whole paths (`pathfolder`).
  virtual std::unique_ptr<folderhandle> openfolder(const std::string& path) = 0;

  // The file `path` names when its last part is a symbolic link, followed to
  // the end (a relative link leads from the link's own folder); `path` as it
  // stands when it is no link. `notfound` for a link that leads nowhere.
  virtual resolvedpath resolvelink(const std::string& path) = 0;
  // Where a folder really is, every link on the way followed: a form meant
  // only to be compared with another such form.
  virtual resolvedpath resolvefolder(const std::string& path) = 0;

  // What the volume holding `path` tells of itself.
  virtual volumefacts volume(const std::string& path) = 0;

  // A new regular file of this run's own at `path`, made as `kind` says.
  // Fails where a folder stands at `path`.
  virtual createdfile create(const std::string& path, createkind kind) = 0;
  // Removes the file at `path` when `condition` holds, `failed` when it does
  // not; a link is removed itself, never what it leads to. On Windows the
  // checks and the removal go through one handle that nobody may write
  // through meanwhile; on POSIX they are calls by path, a moment apart.
  virtual outcome remove(const std::string& path, const removecondition& condition) = 0;
  // Removes each file of `requests` as `remove` would, and tells how each
  // removal ended, in their order. A system that can check many files of one
  // folder at once for less than one check each does so (velkor.exe under
  // Wine); any other removes them one by one (`removeonebyone`).
  virtual std::vector<outcome> removeeach(const std::vector<removerequest>& requests) = 0;
  // Makes one folder: `ok` when a folder stands at `path` afterwards, made
  // now or before; `notfound` when its parent is missing.
  virtual outcome makefolder(const std::string& path) = 0;
  // `notempty` when the folder still holds entries, whatever the system
  // answered (some answer "not permitted" for it): told from other failures
  // by looking, so that nothing waits on a folder that cannot go anyway.
  virtual outcome removedirectory(const std::string& path) = 0;
  // Gives the file at `path` the second name `to` (a hard link), never in
  // place of anything: `exists` when `to` is taken, `unsupported` where the
  // file system keeps no second names. The file outlives either name's
  // replacement. Flushed with the folder's next flush.
  virtual outcome link(const std::string& path, const std::string& to) = 0;
  // Renames the file at `path` over `to` in one step, only while `to` is
  // still the file `replacing` describes (see `samefile`) and not
  // read-only, and makes the rename survive a power cut.
  virtual outcome replace(const std::string& path, const std::string& to,
                          const filestatus& replacing) = 0;

  // Takes a hold of `kind` on the file at `path` at once, never waiting for
  // another run's hold to end. A file system without locks gives a hold that
  // holds nothing, and the run goes on as if no other run could be at work.
  virtual heldarchive holdarchive(const std::string& path, holdkind kind) = 0;
  // A rebuild's hold.
  heldarchive holdarchive(const std::string& path) { return holdarchive(path, holdkind::rebuild); }
};

// `removeeach` made of `remove` on each file in turn.
inline std::vector<outcome> removeonebyone(filesystem& fs,
                                           const std::vector<removerequest>& requests) {
  std::vector<outcome> removed;
  removed.reserve(requests.size());
  for (const removerequest& request : requests) {
    removed.push_back(fs.remove(request.path, request.condition));
  }
  return removed;
}

// Looks up whole paths: the folder's path, a separator and the name.
class pathfolder final : public folderhandle {
 public:
  pathfolder(filesystem& fs, std::string path) : fs_(fs), prefix_(std::move(path) + separator) {}
  outcome lookup(const std::string& name) override { return fs_.exists(prefix_ + name); }
  openedfile openstatus(const std::string& name) override { return fs_.openstatus(prefix_ + name); }
  // Not listed: each name costs one lookup.
  std::optional<std::vector<std::string>> list() override { return std::nullopt; }

 private:
  filesystem& fs_;
  std::string prefix_;
};

// A file system that passes every call on to another: what a wrapper that
// changes a few calls starts from.
class forwardingfilesystem : public filesystem {
 public:
  explicit forwardingfilesystem(filesystem& inner) : inner_(inner) {}
  outcome exists(const std::string& path) override { return inner_.exists(path); }
  filestatus status(const std::string& path) override { return inner_.status(path); }
  openedfile openstatus(const std::string& path) override { return inner_.openstatus(path); }
  std::unique_ptr<folderhandle> openfolder(const std::string& path) override {
    return inner_.openfolder(path);
  }
  resolvedpath resolvelink(const std::string& path) override { return inner_.resolvelink(path); }
  resolvedpath resolvefolder(const std::string& path) override {
    return inner_.resolvefolder(path);
  }
  volumefacts volume(const std::string& path) override { return inner_.volume(path); }
  createdfile create(const std::string& path, createkind kind) override {
    return inner_.create(path, kind);
  }
  outcome remove(const std::string& path, const removecondition& condition) override {
    return inner_.remove(path, condition);
  }
  std::vector<outcome> removeeach(const std::vector<removerequest>& requests) override {
    return inner_.removeeach(requests);
  }
  outcome makefolder(const std::string& path) override { return inner_.makefolder(path); }
  outcome removedirectory(const std::string& path) override { return inner_.removedirectory(path); }
  outcome link(const std::string& path, const std::string& to) override {
    return inner_.link(path, to);
  }
  outcome replace(const std::string& path, const std::string& to,
                  const filestatus& replacing) override {
    return inner_.replace(path, to, replacing);
  }
  heldarchive holdarchive(const std::string& path, holdkind kind) override {
    return inner_.holdarchive(path, kind);
  }

 protected:
  filesystem& inner_;
};

// An output file that passes every call on to another, for wrappers.
class forwardingoutput : public outputfile {
 public:
  explicit forwardingoutput(std::unique_ptr<outputfile> inner)
      : outputfile(inner->path()), inner_(std::move(inner)) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    return inner_->writeall(offset, from);
  }
  copyresult copyfrom(inputfile& from, std::uint64_t fromoffset, std::uint64_t tooffset,
                      std::uint64_t length) override {
    return inner_->copyfrom(from, fromoffset, tooffset, length);
  }
  bool flush() override { return inner_->flush(); }
  bool close() override { return inner_->close(); }
  commitresult commit(const std::string& to, const std::optional<filestatus>& replacing) override {
    return inner_->commit(to, replacing);
  }
  outcome discard() override { return inner_->discard(); }

 protected:
  std::unique_ptr<outputfile> inner_;
};

// The operating system's own file system.
filesystem& realfilesystem();

// A copy through a bounded buffer, for files that cannot do better.
copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length);
// The same through the caller's buffer, which must not be empty: for a
// caller that keeps one across copies.
copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length,
                        std::span<std::uint8_t> buffer);

}  // namespace velkor::platform
