// The Windows side of the platform layer, on the wide Win32 API.
#include <algorithm>
#include <climits>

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
    if (path.empty()) return {outcome::notfound, entrykind::other, 0, {}};
    const auto wide = widepath(path);
    if (!wide) return {};
    const handle file(openforstatus(*wide));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid()) return {fromerror(::GetLastError()), entrykind::other, 0, {}};
    if (!::GetFileInformationByHandle(file.get(), &info)) return {};
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool device = (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
    const entrykind kind = directory ? entrykind::directory
                           : device  ? entrykind::other
                                     : entrykind::file;
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return {outcome::ok, kind, size, {info.dwVolumeSerialNumber, index}};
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
  std::unique_ptr<outputfile> createwrite(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return nullptr;
    ::DeleteFileW(wide->c_str());
    const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<windowsoutput>(h);
  }

  // Untested under Wine, which cannot make links: the final path of the
  // file opened through the link, in the ANSI code page the paths come in.
  resolvedpath resolvelink(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {outcome::failed, path};
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {fromerror(::GetLastError()), path};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {outcome::ok, path};
    const handle file(openforstatus(*wide));
    if (!file.valid()) return {fromerror(::GetLastError()), path};
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFinalPathNameByHandleW(
          file.get(), final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
      if (length == 0) return {outcome::failed, path};
      const bool fits = length < final.size();
      final.resize(length);
      if (fits) break;
    }
    const int wides = static_cast<int>(final.size());
    const int bytes =
        ::WideCharToMultiByte(CP_ACP, 0, final.data(), wides, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    BOOL lossy = FALSE;
    if (bytes <= 0 ||
        ::WideCharToMultiByte(CP_ACP, 0, final.data(), wides, narrow.data(), bytes, nullptr,
                              &lossy) != bytes ||
        lossy) {
      return {outcome::failed, path};
    }
    return {outcome::ok, narrow};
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

  bool replace(const std::string& from, const std::string& to) override {
    const auto widefrom = widepath(from);
    const auto wideto = widepath(to);
    if (!widefrom || !wideto) return false;
    // Windows refuses to replace a read-only file by itself; some file
    // systems and emulations do not, and a read-only archive is the user
    // saying "leave this alone".
    const DWORD attributes = ::GetFileAttributesW(wideto->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return false;
    }
    return ::MoveFileExW(widefrom->c_str(), wideto->c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  // A new file takes the rights its folder passes on, as the old archive
  // did unless someone set them by hand; a read-only archive is never
  // replaced, so no attribute is left to carry.
  bool copyaccess(const std::string&, const std::string&) override { return true; }

  // MOVEFILE_WRITE_THROUGH in `replace` already returns only once the rename
  // is on disk, and Win32 has no call that flushes a directory as fsync does
  // on POSIX: nothing is left to do.
  bool syncdirectoryof(const std::string&) override { return true; }

  bool removefile(const std::string& path) override {
    const auto wide = widepath(path);
    return wide && ::DeleteFileW(wide->c_str()) != 0;
  }

  bool removedirectory(const std::string& path) override {
    const auto wide = widepath(path);
    return wide && ::RemoveDirectoryW(wide->c_str()) != 0;
  }
};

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
  if (path.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int bytes = static_cast<int>(path.size());
  const int length =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), bytes, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), bytes, wide.data(),
                            length) != length) {
    return std::nullopt;
  }
  // A zero byte would cut the wide path short and name another file.
  if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  return extendedpath(wide, fullpathname);
}

filesystem& realfilesystem() {
  static windowsfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
