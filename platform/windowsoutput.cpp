// The life of a file a run creates on Windows: made new, written (small
// writes gathered, as on POSIX), and in the end renamed or removed through
// its own handle, so that no other file can be the one renamed or removed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gatheringoutput.h"
#include "platform/unfinished.h"
#include "platform/windowsfiles.h"
#include "platform/windowspath.h"

namespace velkor::platform::windows {

namespace {

// Where an explicit position is needed, it travels in the OVERLAPPED block;
// on a handle opened for synchronous use the call still leaves the file
// pointer just past what it moved.
OVERLAPPED overlappedat(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Whether `path` names the file open as `file`, the entry itself if it is a
// link. Windows lets nobody rename or remove the created file while its
// handle is open; this is for what Windows does not see, such as a Linux
// program beside Wine.
bool stillat(HANDLE file, const std::wstring& path) {
  const handle atpath(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!atpath.valid()) return false;
  const filestatus there = statusof(atpath.get());
  const filestatus mine = statusof(file);
  return there.result == outcome::ok && mine.result == outcome::ok && there.id == mine.id;
}

// FileRenameInfo takes the whole "\\?\" path.
bool renamehandle(HANDLE h, const std::wstring& to, bool replace) {
  const std::size_t namebytes = to.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + namebytes + sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(namebytes);
  std::memcpy(rename->FileName, to.c_str(), namebytes + sizeof(wchar_t));
  return ::SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

// How a rename that may not replace anything failed.
outcome fromnewname(DWORD error) {
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return outcome::exists;
  // A scanner or the indexer opening the new file for a moment.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return outcome::busy;
  return outcome::failed;
}

// A large member goes through one buffer kept for the whole run by each
// thread that copies, not one allocated for each member: Wine maps a fresh
// 1 MiB for every allocation that large and unmaps it again, page faults and
// all.
copyresult copythrough(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) {
  constexpr std::size_t chunksize = 1 << 20;
  thread_local const std::unique_ptr<std::uint8_t[]> chunk =
      std::make_unique_for_overwrite<std::uint8_t[]>(chunksize);
  return copybychunks(from, fromoffset, to, tooffset, length, {chunk.get(), chunksize});
}

class windowsoutput final : public gatheringoutput {
 public:
  // `unfinished` is the file's entry for a stop, taken before it was made.
  windowsoutput(HANDLE h, filesystem& fs, std::string path, std::wstring wide, createkind kind,
                std::unique_ptr<unfinishedfile> unfinished)
      : gatheringoutput(std::move(path), kind),
        file_(h),
        fs_(fs),
        wide_(std::move(wide)),
        target_{h},
        unfinished_(std::move(unfinished)) {
    unfinished_->made(target_);
  }
  ~windowsoutput() override { drain(); }

  copyresult copyfrom(inputfile& from, std::uint64_t fromoffset, std::uint64_t tooffset,
                      std::uint64_t length) override {
    if (length == 0) return copyresult::ok;
    // A small member goes straight from its file into the gathered writes.
    const auto room = gather(tooffset, length);
    if (!room) return copyresult::writefailed;
    if (room->empty()) return copythrough(from, fromoffset, *this, tooffset, length);
    if (from.readexact(fromoffset, *room)) return copyresult::ok;
    ungather(room->size());
    return copyresult::readfailed;
  }

  // A stop waits while the file is named; one not named is still the run's.
  commitresult commit(const std::string& to, const std::optional<filestatus>& replacing) override {
    unfinished_->settle();
    const commitresult named = commitas(to, replacing);
    if (named.named) {
      unfinished_->gone();
    } else if (file_.valid()) {
      unfinished_->kept();
    }
    return named;
  }

  // Marked for removal through the handle, gone once it closes. A file
  // already closed (`temporary`, after a failed move) goes by its path.
  outcome discard() override {
    unfinished_->settle();
    if (!file_.valid()) {
      if (::DeleteFileW(wide_.c_str())) return outcome::ok;
      return fromchange(::GetLastError(), wide_);
    }
    outcome removed = outcome::notfound;
    if (stillat(file_.get(), wide_)) {
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      removed = ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                             sizeof disposition)
                    ? outcome::ok
                    : fromchange(::GetLastError(), wide_);
    }
    close();
    return removed;
  }

 protected:
  bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    std::size_t done = 0;
    while (done < from.size()) {
      const auto step = static_cast<DWORD>(std::min(from.size() - done, largeststep));
      DWORD put = 0;
      if (!::WriteFile(file_.get(), from.data() + done, step, &put, pointer_.at(offset + done)) ||
          put == 0) {
        pointer_.lost();
        return false;
      }
      done += put;
      pointer_.moved(offset + done);
    }
    return true;
  }
  bool syncfile() override { return ::FlushFileBuffers(file_.get()) != 0; }
  // A stop no longer reaches a file whose handle is closed.
  bool closefile() override {
    unfinished_->gone();
    return file_.release();
  }

 private:
  commitresult commitas(const std::string& to, const std::optional<filestatus>& replacing) {
    const auto wideto = widepath(to);
    if (!wideto) return {};
    switch (kind()) {
      case createkind::pending:
        return namethrough(*wideto);
      case createkind::temporary:
        return move(*wideto);
      case createkind::rebuild:
        return replace(to, *wideto, replacing);
    }
    return {};
  }

  // What was gathered is written first: the file is whole before it has its
  // name. A rename through the handle, unlike MoveFileExW, neither opens the
  // file again nor looks the new name up twice. A file that is not named
  // stays open, for another try or `discard`.
  commitresult namethrough(const std::wstring& to) {
    if (!drain()) return {};
    if (!renamehandle(file_.get(), to, false)) return {fromnewname(::GetLastError()), false};
    return {close() ? outcome::ok : outcome::failed, true};
  }

  // Closed first, then moved without MOVEFILE_REPLACE_EXISTING, which fails
  // where the name is taken; what is not moved goes by its path.
  commitresult move(const std::wstring& to) {
    if (!close()) {
      ::DeleteFileW(wide_.c_str());
      return {};
    }
    if (::MoveFileExW(wide_.c_str(), to.c_str(), 0)) return {outcome::ok, true};
    const outcome moved = fromnewname(::GetLastError());
    if (moved != outcome::busy) ::DeleteFileW(wide_.c_str());
    return {moved, false};
  }

  // Windows refuses to replace a read-only file by itself; some file systems
  // and emulations do not, and a read-only archive is the user saying "leave
  // this alone". Between the look at `to` and the rename, another program
  // may still replace `to` itself: the old archive cannot be held open across
  // a rename that replaces it (Windows 7 has no rename over an open file).
  // The flush through the same handle is what makes the rename itself
  // durable: on NTFS it commits the file system's log, which holds the
  // rename, before it returns; a flush that fails fails the commit, the
  // archive renamed all the same (`named`), as on POSIX. Win32 has
  // no call that flushes a folder as fsync does on POSIX: nothing is left to
  // do after.
  commitresult replace(const std::string& to, const std::wstring& wideto,
                       const std::optional<filestatus>& replacing) {
    if (!replacing || readonly(wideto)) return {};
    const filestatus old = fs_.status(to);
    if (old.result != outcome::ok || !samefile(*replacing, old)) return {};
    if (!stillat(file_.get(), wide_)) return {};
    if (!renamehandle(file_.get(), wideto, true))
      return {fromchange(::GetLastError(), wideto), false};
    // Renamed: a flush that fails leaves the new archive named but perhaps
    // not durable, which fails the commit as on POSIX; nothing is removed.
    const bool flushed = ::FlushFileBuffers(file_.get()) != 0;
    const bool closed = close();
    return {flushed && closed ? outcome::ok : outcome::failed, true};
  }

  handle file_;
  filepointer pointer_;
  filesystem& fs_;
  std::wstring wide_;
  stoptarget target_;
  std::unique_ptr<unfinishedfile> unfinished_;  // gone before `file_` closes
};

// As on POSIX: the entry that stands there goes first (DeleteFileW removes a
// link, not what it leads to, and no folder), and only a new file is made.
// Others may read it, but nobody may write, rename or remove it while it is
// open; the handle itself may rename and remove it. A new file takes the
// rights its folder passes on, as the old archive did unless someone set
// them by hand; a read-only archive is never replaced, so no attribute is
// left to carry.
createdfile createrebuild(filesystem& fs, const std::string& path, const std::wstring& wide) {
  ::DeleteFileW(wide.c_str());
  auto unfinished = std::make_unique<unfinishedfile>();
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {fromchange(::GetLastError(), wide), nullptr, {}};
  auto file = std::make_unique<windowsoutput>(h, fs, path, wide, createkind::rebuild,
                                              std::move(unfinished));
  // A rebuild that cannot tell its identity is removed, as on POSIX; one that
  // cannot be removed either is said to stand at its path.
  const filestatus status = statusof(h);
  if (status.result != outcome::ok) {
    const outcome removed = file->discard();
    return {outcome::failed, nullptr, {}, removed != outcome::ok && removed != outcome::notfound};
  }
  return {outcome::ok, std::move(file), status.id};
}

// Only ever asked for a temporary name a listing showed free: nothing to
// clear away first, and no identity to ask of the new file. Taken meanwhile,
// it is another run unpacking the same member into the same folder, which
// renames it away in a moment: tried again, as a file held for a moment is.
// A temporary file another run is still writing is open without sharing its
// removal: its removal as a leftover fails as busy. Every such file may be
// removed through its own handle, as a stop does.
createdfile createonly(filesystem& fs, const std::string& path, const std::wstring& wide,
                       createkind kind) {
  auto unfinished = std::make_unique<unfinishedfile>();
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    return {outcome::ok,
            std::make_unique<windowsoutput>(h, fs, path, wide, kind, std::move(unfinished)),
            {}};
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return {outcome::busy, nullptr, {}};
  }
  return {fromchange(error, wide), nullptr, {}};
}

}  // namespace

OVERLAPPED* filepointer::at(std::uint64_t offset) {
  if (known_ && offset == position_) return nullptr;
  block_ = overlappedat(offset);
  return &block_;
}

// Windows has no file without a name: a pending file lies under its
// temporary name until renamed through its own handle, which may rename and
// delete it.
createdfile createfile(filesystem& fs, const std::string& path, const std::wstring& wide,
                       createkind kind) {
  if (kind == createkind::rebuild) return createrebuild(fs, path, wide);
  return createonly(fs, path, wide, kind);
}

}  // namespace velkor::platform::windows
