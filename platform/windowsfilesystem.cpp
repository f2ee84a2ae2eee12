// The Windows side of the platform layer, on the wide Win32 API.
#include <algorithm>
#include <climits>

#include "platform/encoding.h"
#include "platform/filesystem.h"
#include "platform/win32.h"
#include "platform/windowspath.h"

namespace velkor::platform {

namespace {

// ReadFile and WriteFile move at most a DWORD per call; a round 1 GiB keeps
// every step well inside that.
constexpr std::size_t largeststep = std::size_t{1} << 30;

// Owns one handle and closes it exactly once.
class handle {
 public:
  explicit handle(HANDLE h) : h_(h) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { release(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool release() {
    if (!valid()) return true;
    const BOOL closed = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE h_;
};

// The position travels in the OVERLAPPED block, so no call depends on a file
// pointer left by another.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

class windowsinput final : public inputfile {
 public:
  explicit windowsinput(HANDLE h) : file_(h) {}
  HANDLE native() const { return file_.get(); }
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const auto step = static_cast<DWORD>(std::min(into.size() - done, largeststep));
      OVERLAPPED position = at(offset + done);
      DWORD got = 0;
      if (!::ReadFile(file_.get(), into.data() + done, step, &got, &position) || got == 0) {
        return false;  // an error, or the end of the file before the last byte
      }
      done += got;
    }
    return true;
  }

 private:
  handle file_;
};

class windowsoutput final : public outputfile {
 public:
  explicit windowsoutput(HANDLE h) : file_(h) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    std::size_t done = 0;
    while (done < from.size()) {
      const auto step = static_cast<DWORD>(std::min(from.size() - done, largeststep));
      OVERLAPPED position = at(offset + done);
      DWORD put = 0;
      if (!::WriteFile(file_.get(), from.data() + done, step, &put, &position) || put == 0) {
        return false;
      }
      done += put;
    }
    return true;
  }
  bool flush() override { return ::FlushFileBuffers(file_.get()) != 0; }
  bool close() override { return file_.release(); }

 private:
  handle file_;
};

// The codes that say a path leads nowhere. A name Windows cannot hold (a "*"
// in it, say) cannot be in the tree either; a file met where a folder should
// be is the same case as ENOTDIR on POSIX. Anything else, a denied access
// above all, is a failure and never taken for absence.
outcome fromerror(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return outcome::notfound;
    default:
      return outcome::failed;
  }
}

bool readonly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// How a call that opens, creates, renames or removes `path` failed. Another
// program holding the file in a way that clashes is `busy`; a denied access
// to a file that is not read-only is often a scanner, the indexer or cloud
// sync with the file open for a moment, or a removal still in progress.
outcome fromchange(DWORD error, const std::wstring& path) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return outcome::busy;
    case ERROR_ACCESS_DENIED:
      return readonly(path) ? outcome::failed : outcome::denied;
    default:
      return fromerror(error);
  }
}

std::uint64_t ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The status of an open file or folder.
filestatus statusof(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return {};
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool device = (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  const entrykind kind = directory ? entrykind::directory
                         : device  ? entrykind::other
                                   : entrykind::file;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return {outcome::ok, kind, size, {info.dwVolumeSerialNumber, index}, ticks(info.ftLastWriteTime)};
}

// The link itself, not what it points to, when `path` is one: a removal
// through this handle never reaches past a link.
HANDLE openforremoval(const std::wstring& path) {
  // Others may go on reading, but nobody may write, rename or remove the
  // file between the check and the removal.
  return ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

std::string toutf8(const std::wstring& wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int chars = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), chars, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), chars, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Where a folder really is, every link and junction on the way followed.
std::pair<outcome, std::wstring> finalpath(const std::wstring& path);

// Opens a file or a folder for a look at its attributes only: such a handle
// clashes with no other program's sharing, so a file held open by the game
// still shows its size and identity.
HANDLE openforstatus(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A byte lock far past the end of any archive (their offsets are 32 bits):
// locks on Windows are enforced against every read, so one over data bytes
// would break the game and every other reader. The offset stays below 2^63,
// which every file system takes.
constexpr std::uint64_t holdoffset = 0x7FFF'FFFF'FFFF'FFF0;

// The file stays open for reading only and shares everything, so that it
// can still be read, and renamed once the hold moves to the temporary file.
class windowshold final : public archivehold {
 public:
  explicit windowshold(HANDLE h) : file_(h) {}
  HANDLE get() const { return file_.get(); }
  // Windows replaces no file that is open anywhere, so this hold ends just
  // before the rename. A run that takes hold of the old file in between
  // keeps it open, and the rename then fails: the old archive and every
  // member stay, and the rebuild stays as ARCHIVE_temp.
  void letgoforreplace() override { file_.release(); }

 private:
  handle file_;
};

// Errors that say the file system keeps no locks, not that a lock is held.
bool nolocks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

class windowsfilesystem final : public filesystem {
 public:
  // The empty path names nothing, as on POSIX; it has no full form to ask about.
  outcome exists(const std::string& path) override {
    if (path.empty()) return outcome::notfound;
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return outcome::ok;
    return fromerror(::GetLastError());
  }

  filestatus status(const std::string& path) override {
    if (path.empty()) return {outcome::notfound, entrykind::other, 0, {}, 0};
    const auto wide = widepath(path);
    if (!wide) return {};
    const handle file(openforstatus(*wide));
    if (!file.valid()) return {fromerror(::GetLastError()), entrykind::other, 0, {}, 0};
    return statusof(file.get());
  }

  // A member another program holds open for writing is `busy`, not
  // unreadable. The status is that of the handle the rebuild reads from:
  // nobody may write to the file while it is open, so it describes exactly
  // what was read.
  openedfile openstatus(const std::string& path) override {
    openedfile opened{status(path), nullptr};
    if (opened.status.result != outcome::ok || opened.status.kind != entrykind::file) return opened;
    const auto wide = widepath(path);
    const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      opened.status.result = fromchange(::GetLastError(), *wide);
      return opened;
    }
    auto file = std::make_unique<windowsinput>(h);
    opened.status = statusof(file->native());
    if (opened.status.result == outcome::ok && opened.status.kind == entrykind::file) {
      opened.file = std::move(file);
    }
    return opened;
  }

  // Others may read the file meanwhile, but neither write, rename nor remove it.
  std::unique_ptr<inputfile> openread(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return nullptr;
    const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<windowsinput>(h);
  }

  // As on POSIX: the entry that stands there goes first (DeleteFileW removes
  // a link, not what it leads to, and no folder), and only a new file is made.
  createdfile createwrite(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    ::DeleteFileW(wide->c_str());
    const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {fromchange(::GetLastError(), *wide), nullptr};
    return {outcome::ok, std::make_unique<windowsoutput>(h)};
  }

  // Untested under Wine, which cannot make links: the final path of the
  // file opened through the link.
  resolvedpath resolvelink(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {outcome::failed, path};
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {fromerror(::GetLastError()), path};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {outcome::ok, path};
    const auto [result, final] = finalpath(*wide);
    if (result != outcome::ok) return {result, path};
    return {outcome::ok, toutf8(final)};
  }

  heldarchive holdarchive(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    auto hold = std::make_unique<windowshold>(::CreateFileW(
        wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const HANDLE h = hold->get();
    if (h == INVALID_HANDLE_VALUE) return {fromerror(::GetLastError()), nullptr};
    OVERLAPPED position = at(holdoffset);
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION) return {outcome::held, nullptr};
      if (!nolocks(error)) return {outcome::failed, nullptr};
    }
    // Another run may have put its rebuild at the path after the opening
    // and let go of it before the lock: this hold is then on a file no
    // longer there.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {};
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    const filestatus atpath = status(path);
    if (atpath.result != outcome::ok) return {atpath.result, nullptr};
    if (atpath.id != fileid{info.dwVolumeSerialNumber, index}) return {outcome::held, nullptr};
    return {outcome::ok, std::move(hold)};
  }

  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override {
    return copybychunks(from, fromoffset, to, tooffset, length);
  }

  outcome replace(const std::string& from, const std::string& to) override {
    const auto widefrom = widepath(from);
    const auto wideto = widepath(to);
    if (!widefrom || !wideto) return outcome::failed;
    // Windows refuses to replace a read-only file by itself; some file
    // systems and emulations do not, and a read-only archive is the user
    // saying "leave this alone".
    if (readonly(*wideto)) return outcome::failed;
    if (::MoveFileExW(widefrom->c_str(), wideto->c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return outcome::ok;
    }
    return fromchange(::GetLastError(), *wideto);
  }

  // A new file takes the rights its folder passes on, as the old archive
  // did unless someone set them by hand; a read-only archive is never
  // replaced, so no attribute is left to carry.
  bool copyaccess(const std::string&, const std::string&) override { return true; }

  // MOVEFILE_WRITE_THROUGH in `replace` already returns only once the rename
  // is on disk, and Win32 has no call that flushes a directory as fsync does
  // on POSIX: nothing is left to do.
  bool syncdirectoryof(const std::string&) override { return true; }

  outcome removefile(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    if (::DeleteFileW(wide->c_str())) return outcome::ok;
    return fromchange(::GetLastError(), *wide);
  }

  // Checks and removes through one handle that nobody may write, rename or
  // remove meanwhile: a save either lands before the check, and the file
  // stays, or waits until the file is gone.
  outcome removeifsame(const std::string& path, const filestatus& expected) override {
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    const handle file(openforremoval(*wide));
    if (!file.valid()) return fromchange(::GetLastError(), *wide);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return outcome::failed;
    filestatus now = statusof(file.get());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: what was read is the file it points to.
      const handle target(openforstatus(*wide));
      now = target.valid() ? statusof(target.get()) : filestatus{};
    }
    if (now.result != outcome::ok) return now.result;
    if (now.kind != entrykind::file || !samefile(expected, now)) return outcome::failed;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                      sizeof(disposition))) {
      return fromchange(::GetLastError(), *wide);
    }
    return outcome::ok;  // gone once the handle closes, right here
  }

  outcome removedirectory(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    if (::RemoveDirectoryW(wide->c_str())) return outcome::ok;
    const DWORD error = ::GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY) return outcome::notempty;
    return fromchange(error, *wide);
  }

  resolvedpath resolvefolder(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    const auto [result, final] = finalpath(*wide);
    if (result != outcome::ok) return {result, {}};
    return {outcome::ok, toutf8(final)};
  }
};

std::pair<outcome, std::wstring> finalpath(const std::wstring& path) {
  const handle folder(openforstatus(path));
  if (!folder.valid()) return {fromerror(::GetLastError()), {}};
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(folder.get(), final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < final.size()) {
      final.resize(length);
      return {outcome::ok, final};
    }
    final.resize(length);  // too small: `length` counts the terminating zero too
  }
  // Wine answers only for paths shorter than MAX_PATH. A folder that is not
  // a link itself is where its parent really is, under its own name.
  const auto slash = path.find_last_of(L'\\');
  constexpr std::size_t rootend = 7;  // past "\\?\C:\"
  if (slash == std::wstring::npos || slash < rootend) return {outcome::failed, {}};
  const handle itself(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!itself.valid() || !::GetFileInformationByHandle(itself.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {outcome::failed, {}};
  }
  const auto [result, parent] = finalpath(path.substr(0, slash));
  if (result != outcome::ok) return {outcome::failed, {}};
  return {outcome::ok, parent + path.substr(slash)};
}

std::optional<std::wstring> fullpathname(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminating zero too
  }
}

}  // namespace

std::optional<std::wstring> widepath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::optional<std::wstring> wide = widefromutf8(path);
  // A zero byte would cut the wide path short and name another file.
  if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  return extendedpath(*wide, fullpathname);
}

filesystem& realfilesystem() {
  static windowsfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
